/*
 * Turns vendor queries into HTTP requests and hands back either raw reply bodies or parsed quotes.
 * A client is built first, optionally with a loopback base. The URL builders then join the
 * client's endpoint bases with query parameters, and tencent_request parses such a string and
 * redirects it to the loopback host if the client has one. From there a request goes through
 * fetch_tencent_body, or through the batched path in fetch_quotes. Bad arguments and failed
 * requests come back as MarketError, while an endpoint that does not parse breaks an invariant.
 */
#include "market/tencent.hpp"

#include <fmt/format.h>

#include "base/invariant.hpp"
#include "market/quote.hpp"

namespace strovant::market {

namespace {

// Status 0 goes with the Build kind because the error arises before a request is sent, so there is
// no reply to take a status from.
net::HttpError build_error(std::string message) {
  return net::HttpError{.kind = net::HttpErrorKind::Build, .status = 0, .message = std::move(message)};
}

}  // namespace

// The loopback base is checked before the HTTP client is created, so a refused base costs no
// client. With no base given, requests keep the scheme, host and port of the endpoints.
std::expected<TencentClient, MarketError> make_tencent_client(const net::HttpClientOptions& options,
                                                              std::optional<std::string_view> loopback_base,
                                                              VendorEndpoints endpoints) {
  std::optional<net::Url> base;
  if (loopback_base) {
    // A text that does not parse leaves base empty, and the check below must test that first,
    // since it reads the host right after.
    base = net::Url::parse(*loopback_base);
    // Requests are redirected over plain http: only this machine's loopback interface may receive them.
    if (!base || !net::is_loopback_host(base->host())) {
      return std::unexpected(MarketError::http(build_error("the vendor base address must be a loopback URL")));
    }
  }
  auto http = net::HttpClient::create(options);
  if (!http) return std::unexpected(MarketError::http(std::move(http.error())));
  return TencentClient(std::move(*http), std::move(endpoints), std::move(base));
}

// Sets the user agent and both timeouts, and leaves the endpoints to the default argument of
// make_tencent_client.
std::expected<TencentClient, MarketError> build_tencent_client(std::optional<std::string_view> loopback_base) {
  net::HttpClientOptions options;
  options.user_agent = std::string(kVendorUserAgent);
  options.connect_timeout = kVendorConnectTimeout;
  options.total_timeout = kVendorTotalTimeout;
  return make_tencent_client(options, loopback_base);
}

TencentRequest tencent_request(const TencentClient& client, std::string_view url) {
  auto parsed = net::Url::parse(url);
  STROVANT_INVARIANT(parsed.has_value(), "valid Tencent HTTPS endpoint");
  if (const auto& base = client.loopback_base()) {
    STROVANT_INVARIANT(parsed->set_scheme("http"), "HTTP is a valid scheme");
    STROVANT_INVARIANT(parsed->set_host(base->host()), "valid loopback host");
    STROVANT_INVARIANT(parsed->set_port(base->port()), "valid loopback port");
  }
  TencentRequest out{.http = client.http(), .request = {}};
  out.request.url = parsed->to_string();
  return out;
}

// The body is moved out unparsed; making sense of it is left to the caller.
std::expected<std::string, MarketError> fetch_tencent_body(const TencentRequest& request) {
  auto reply = request.http.send(request.request);
  if (!reply) return std::unexpected(MarketError::http(std::move(reply.error())));
  return std::move(reply->body);
}

// All or nothing: one failed batch makes the whole call return its error, and quotes already
// collected from earlier batches are dropped.
std::expected<std::vector<protocol::Quote>, MarketError> fetch_quotes(const TencentClient& client,
                                                                      std::span<const protocol::Symbol> symbols) {
  std::vector<protocol::Quote> quotes;
  if (symbols.empty()) return quotes;

  std::vector<net::HttpRequest> requests;
  // The min cuts the last batch short: a limit of 50 and 120 symbols would give batches of 50, 50
  // and 20.
  for (size_t start = 0; start < symbols.size(); start += kQuoteEntryLimit) {
    const auto batch = symbols.subspan(start, std::min(kQuoteEntryLimit, symbols.size() - start));
    std::vector<std::string> entries;
    entries.reserve(batch.size());
    for (const auto& s : batch) entries.push_back(protocol::symbol_vendor_code(s));
    requests.push_back(tencent_request(client, quote_url(client, entries)).request);
  }

  std::optional<MarketError> failure;
  // The callback ignores its index and appends as it is called, so the quotes follow the symbols
  // because replies are delivered in request order. It captures locals by reference, and failure
  // is read once the call has returned.
  client.http().send_in_order(requests, kQuoteBatchesInFlight, [&](size_t, net::HttpResult result) {
    if (!result) {
      failure = MarketError::http(std::move(result.error()));
      return false;
    }
    auto batch = parse_quote_reply(result->body);
    if (!batch) {
      failure = std::move(batch.error());
      return false;
    }
    quotes.insert(quotes.end(), std::make_move_iterator(batch->begin()), std::make_move_iterator(batch->end()));
    return true;
  });
  if (failure) return std::unexpected(std::move(*failure));
  return quotes;
}

// Codes are joined with bare commas and no escaping, so two entries a and b end the URL in /q=a,b.
std::string quote_url(const TencentClient& client, std::span<const std::string> entries) {
  std::string url = client.endpoints().quote + "/q=";
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) url += ',';
    url += entries[i];
  }
  return url;
}

// The text is typed freely, so it goes through form encoding; otherwise an ampersand in it would
// start a new parameter.
std::string search_url(const TencentClient& client, std::string_view text) {
  const std::pair<std::string_view, std::string_view> pairs[] = {{"v", "2"}, {"t", "all"}, {"c", "1"}, {"q", text}};
  return client.endpoints().search + "/s3/?" + net::form_urlencoded(pairs);
}

// The views point at string literals, so they stay valid after the call.
std::expected<std::string_view, MarketError> minute_kline_key(protocol::Period period) {
  switch (period) {
    case protocol::Period::min30: return "m30";
    case protocol::Period::min5: return "m5";
    case protocol::Period::min1: return "m1";
    default: return std::unexpected(MarketError::period(kFeedMinuteKline, period));
  }
}

std::expected<std::string, MarketError> minute_kline_url(const TencentClient& client, const protocol::Symbol& symbol,
                                                         protocol::Period period, uint32_t count) {
  auto key = minute_kline_key(period);
  if (!key) return std::unexpected(std::move(key.error()));
  // Both ends of the range are allowed; zero is refused here and does not reach the URL.
  if (count < 1 || count > kMinuteBarLimit) {
    return std::unexpected(MarketError::payload(kFeedMinuteKline, fmt::format("invalid count {}", count)));
  }
  // The field between the period and the count is left empty but keeps its comma, as in m5,,100,
  // so the count stays in fourth place.
  return fmt::format("{}/appstock/app/kline/mkline?param={},{},,{}", client.endpoints().minute_kline,
                     protocol::symbol_vendor_code(symbol), *key, count);
}

std::expected<std::string_view, MarketError> daily_kline_key(protocol::Period period) {
  switch (period) {
    case protocol::Period::day: return "day";
    case protocol::Period::week: return "week";
    default: return std::unexpected(MarketError::period(kFeedDailyKline, period));
  }
}

std::expected<std::string, MarketError> daily_kline_url(const TencentClient& client, const protocol::Symbol& symbol,
                                                        protocol::Period period, base::Date start,
                                                        std::optional<base::Date> end, bool forward_adjusted) {
  auto key = daily_kline_key(period);
  if (!key) return std::unexpected(std::move(key.error()));
  // Fields are told apart by position, so an absent end date or adjustment leaves an empty field
  // with its comma kept: code,day,start,,size, with both missing.
  return fmt::format("{}/appstock/app/newfqkline/get?param={},{},{},{},{},{}", client.endpoints().daily_kline,
                     protocol::symbol_vendor_code(symbol), *key, start.to_string(),
                     end ? end->to_string() : std::string(), kDailyPageSize, forward_adjusted ? "qfq" : "");
}

}  // namespace strovant::market
