// `MarketError`: the failure of every market-data operation, from the vendor's HTTP transfer to a
// reply that breaks its format and cached data that breaks the adjustment rules.
//
// Display texts (what users and logs see):
//   Http      the HTTP client's own message
//   Json      "{message} at line {line} column {column}", only the message when no position is known
//   Protocol  "invalid symbol: {text}" / "invalid decimal price or amount: {text}"
//   Payload   "invalid {feed} payload: {detail}"
//   Period    "{feed} does not serve {period}"
// `feed` names the endpoint whose reply or request failed (the constants below).
//
// A plain value: copy and share freely.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include <fmt/format.h>

#include "net/http_client.hpp"
#include "protocol/error.hpp"
#include "protocol/period.hpp"

namespace strovant::market {

inline constexpr std::string_view kFeedQuote = "qt";
inline constexpr std::string_view kFeedMarketStat = "marketStat";
inline constexpr std::string_view kFeedSearch = "smartbox";
inline constexpr std::string_view kFeedDailyKline = "newfqkline";
inline constexpr std::string_view kFeedMinuteKline = "mkline";
inline constexpr std::string_view kFeedAdjustment = "adjustment factors";

class MarketError {
 public:
  struct Json {
    std::string message;
    uint32_t line = 0;  // 0: no position known
    uint32_t column = 0;
    friend bool operator==(const Json&, const Json&) = default;
  };
  struct Payload {
    std::string feed;
    std::string detail;
    friend bool operator==(const Payload&, const Payload&) = default;
  };
  struct Period {
    std::string feed;
    protocol::Period period = protocol::Period::day;
    friend bool operator==(const Period&, const Period&) = default;
  };

  enum class Kind { Http, Json, Protocol, Payload, Period };

  static MarketError http(net::HttpError error) { return MarketError(std::move(error)); }
  static MarketError json(std::string message, uint32_t line = 0, uint32_t column = 0) {
    return MarketError(Json{std::move(message), line, column});
  }
  static MarketError protocol(protocol::ProtocolError error) { return MarketError(std::move(error)); }
  static MarketError payload(std::string_view feed, std::string detail) {
    return MarketError(Payload{std::string(feed), std::move(detail)});
  }
  static MarketError period(std::string_view feed, protocol::Period period) {
    return MarketError(Period{std::string(feed), period});
  }

  Kind kind() const { return static_cast<Kind>(value_.index()); }
  // Each is null unless the error is of that kind.
  const net::HttpError* as_http() const { return std::get_if<net::HttpError>(&value_); }
  const Json* as_json() const { return std::get_if<Json>(&value_); }
  const protocol::ProtocolError* as_protocol() const { return std::get_if<protocol::ProtocolError>(&value_); }
  const Payload* as_payload() const { return std::get_if<Payload>(&value_); }
  const Period* as_period() const { return std::get_if<Period>(&value_); }

  std::string display() const;
  // The structural form for logs: `Payload { feed: "qt", detail: "…" }`.
  std::string debug() const;

 private:
  using Value = std::variant<net::HttpError, Json, protocol::ProtocolError, Payload, Period>;
  explicit MarketError(Value value) : value_(std::move(value)) {}
  Value value_;
};

}  // namespace strovant::market

template <>
struct fmt::formatter<strovant::market::MarketError> : fmt::formatter<std::string_view> {
  auto format(const strovant::market::MarketError& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.display(), ctx);
  }
};
