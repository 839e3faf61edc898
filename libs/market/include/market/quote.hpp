// The quote endpoint's replies: GB18030 text of assignment lines, one `v_{vendor code}="f0~f1~…"` line
// per security and, when asked for, the exchange clock line `v_marketStat="…"`.
//
// Replies are read strictly: one malformed line or column fails the whole reply (the caller keeps its
// previous data and asks again on its next cycle); lines that are merely of no interest (other keys,
// a type code that contradicts the security's kind) are passed over.
//
// Pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "market/error.hpp"
#include "protocol/market.hpp"
#include "protocol/symbol.hpp"

namespace strovant::market {

// The UTF-8 text of a GB18030 reply body, or `Payload` {feed, "invalid GB18030"}.
std::expected<std::string, MarketError> decode_vendor_text(std::string_view body, std::string_view feed);

// The line grammar shared by the quote, clock and search replies. `line` is one line without its "\n";
// a "\r" before it, surrounding white space and trailing ";" are dropped. The key is the text before the
// first "="; the value must be in double quotes, which are removed. None: the line is no assignment.
std::optional<std::pair<std::string_view, std::string_view>> parse_assignment_line(std::string_view line);

// Calls `visit(key, value)` for every assignment line of `text`, in order, until it returns false.
template <typename Visit>
void for_each_assignment(std::string_view text, Visit&& visit) {
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    if (auto kv = parse_assignment_line(text.substr(pos, end - pos))) {
      if (!visit(kv->first, kv->second)) return;
    }
    pos = end + 1;
  }
}

// `value` split at every `separator`; empty fields are kept, a trailing empty field too.
std::vector<std::string_view> collect_fields(std::string_view value, char separator);

// "GP-A", "GP-A-KCB", "GP-A-CYB": stock; "ETF": etf; "ZS": index; anything else: none (exact match).
std::optional<protocol::InstrumentKind> kind_from_type_code(std::string_view code);

// A non-negative scaled number: `Protocol` when the text is no decimal, `Payload` {"qt", "negative
// value {text}"} when it is below zero.
std::expected<int64_t, MarketError> parse_quote_value(std::string_view text, uint64_t scale);
// A column that may be unknown: "", "-", "--", "-1" (after trimming) and a value of 0 give none.
std::expected<std::optional<int64_t>, MarketError> parse_optional_quote_value(
    std::span<const std::string_view> columns, size_t index, uint64_t scale);

// Every quote line of a reply, in line order. `v_pv_none_match="1"` (nothing matched) gives an empty
// list; a reply without any quote line fails "missing quote assignments".
std::expected<std::vector<protocol::Quote>, MarketError> parse_quote_reply(std::string_view body);

// The exchange clock: `beijing_time` from the `v_marketStat` line, `latest_trade_date` from the
// Shanghai composite's line (never after the clock's date), and both exchanges' states.
std::expected<protocol::MarketClock, MarketError> parse_market_stat(std::string_view body);

// The state after `prefix` ("SH_" or "SZ_") in the "|"-separated state text: "open" or "close".
std::expected<protocol::ExchangeState, MarketError> parse_exchange_state(std::string_view text,
                                                                          std::string_view prefix);

// A stock (not a fund, on a board) quoted on the clock's trade date, trading, with a positive price.
bool is_live_stock_quote(const protocol::Quote& quote, const protocol::MarketClock& clock);

}  // namespace strovant::market
