// The market-data vendor's wire side: the one client of every vendor request, the request builder, the
// body fetch, the batched quote fetch and the URLs of the four endpoints.
//
//   quotes and clock  {quote host}/q={entry},{entry},…          at most 80 entries; GB18030 text
//   search            {search host}/s3/?v=2&t=all&c=1&q={text}  GB18030 text
//   minute K-lines    {minute host}/appstock/app/kline/mkline?param={code},{m30|m5|m1},,{1..800}
//   daily and weekly  {daily host}/appstock/app/newfqkline/get?param={code},{day|week},{start},{end},700,{|qfq}
//
// The hosts are configuration (`VendorEndpoints`); paths, queries and limits are fixed. A request is
// sent once; its failure goes to the caller, which tries again on its next cycle.
//
// Thread contract: a `TencentClient` is immutable; copies share one connection pool and may be used
// from any number of threads at once. `fetch_quotes` runs its batches on the calling thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/date_time.hpp"
#include "market/error.hpp"
#include "net/http_client.hpp"
#include "net/url.hpp"
#include "protocol/market.hpp"
#include "protocol/period.hpp"
#include "protocol/symbol.hpp"

namespace strovant::market {

// The vendor serves desktop browsers.
inline constexpr std::string_view kVendorUserAgent =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/131.0.0.0 Safari/537.36";
inline constexpr std::chrono::milliseconds kVendorConnectTimeout{5000};
inline constexpr std::chrono::milliseconds kVendorTotalTimeout{15000};

inline constexpr size_t kQuoteEntryLimit = 80;    // entries per quote request
inline constexpr size_t kQuoteBatchesInFlight = 8;
inline constexpr uint32_t kMinuteBarLimit = 800;  // bars per minute K-line request
inline constexpr uint32_t kDailyPageSize = 700;   // bars per daily or weekly page

// The HTTPS origins of the four endpoints ("https://host", no trailing slash).
struct VendorEndpoints {
  std::string quote = "https://qt.gtimg.cn";
  std::string search = "https://smartbox.gtimg.cn";
  std::string minute_kline = "https://ifzq.gtimg.cn";
  std::string daily_kline = "https://web.ifzq.gtimg.cn";
};

class TencentClient {
 public:
  const net::HttpClient& http() const { return http_; }
  const VendorEndpoints& endpoints() const { return endpoints_; }
  // The loopback address every request is redirected to, in tests; none in the application.
  const std::optional<net::Url>& loopback_base() const { return loopback_base_; }

 private:
  friend std::expected<TencentClient, MarketError> make_tencent_client(const net::HttpClientOptions&,
                                                                       std::optional<std::string_view>,
                                                                       VendorEndpoints);
  TencentClient(net::HttpClient http, VendorEndpoints endpoints, std::optional<net::Url> base)
      : http_(std::move(http)), endpoints_(std::move(endpoints)), loopback_base_(std::move(base)) {}
  net::HttpClient http_;
  VendorEndpoints endpoints_;
  std::optional<net::Url> loopback_base_;
};

// The application's client: the vendor's User-Agent, 5 s to connect, 15 s per request in all. With a
// loopback base ("http://127.0.0.1:port") every request goes there over http, path and query unchanged;
// a base that is not a loopback URL is refused. `Http` when the client cannot be built.
std::expected<TencentClient, MarketError> build_tencent_client(std::optional<std::string_view> loopback_base);
// The same with other transfer options (tests shorten the time-outs) and endpoints.
std::expected<TencentClient, MarketError> make_tencent_client(const net::HttpClientOptions& options,
                                                              std::optional<std::string_view> loopback_base,
                                                              VendorEndpoints endpoints = {});

// A GET request bound to its client (sharing the client's pool), not yet sent.
struct TencentRequest {
  net::HttpClient http;
  net::HttpRequest request;
};

// `url` is one of the vendor URLs built below; with a loopback base its scheme, host and port are
// replaced. A URL that does not parse is a programming error and stops the process.
TencentRequest tencent_request(const TencentClient& client, std::string_view url);
// Sends the request once and reads the whole body; `Http` on failure or a status from 400 to 599.
std::expected<std::string, MarketError> fetch_tencent_body(const TencentRequest& request);

// Quotes of any number of symbols, in batches of 80 with at most eight requests in flight; quotes come
// in batch order and, within a batch, in reply order. The first failing batch in batch order decides
// the error; no request is sent for an empty list.
std::expected<std::vector<protocol::Quote>, MarketError> fetch_quotes(const TencentClient& client,
                                                                      std::span<const protocol::Symbol> symbols);

// ---- endpoint URLs ----

// {quote}/q= and the entries joined by "," (vendor codes or "marketStat"), unescaped.
std::string quote_url(const TencentClient& client, std::span<const std::string> entries);
// {search}/s3/?v=2&t=all&c=1&q={text}, form-URL-encoded; `text` is the already trimmed query.
std::string search_url(const TencentClient& client, std::string_view text);
// "m30", "m5", "m1"; `Period` {"mkline", p} for 1w and 1d.
std::expected<std::string_view, MarketError> minute_kline_key(protocol::Period period);
// `Payload` {"mkline", "invalid count {count}"} outside 1..800.
std::expected<std::string, MarketError> minute_kline_url(const TencentClient& client, const protocol::Symbol& symbol,
                                                         protocol::Period period, uint32_t count);
// "day" or "week"; `Period` {"newfqkline", p} for the minute periods.
std::expected<std::string_view, MarketError> daily_kline_key(protocol::Period period);
// A page of 700 bars from `start` to `end` (none: the newest page), forward-adjusted or not.
std::expected<std::string, MarketError> daily_kline_url(const TencentClient& client, const protocol::Symbol& symbol,
                                                        protocol::Period period, base::Date start,
                                                        std::optional<base::Date> end, bool forward_adjusted);

}  // namespace strovant::market
