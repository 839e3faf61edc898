/*
 * Parses the vendor's quote and market-state replies, GB18030 text made of assignments like
 * v_key="a~b~c". A reply is decoded into an owned string, split into assignments and then into
 * fields; numbers become scaled integers, and the results copy what they keep of the text. Quote
 * lines are matched to a symbol by their key, while the market clock is put together from two
 * assignments of one reply. The helpers for decoding, field splitting and type codes also serve
 * the search reply.
 */
#include "market/quote.hpp"

#include <fmt/format.h>

#include "base/text.hpp"
#include "protocol/decimal.hpp"
#include "net/gb18030.hpp"
#include "vendor_time.hpp"

namespace strovant::market {
namespace {

using protocol::InstrumentKind;

// One more than the highest column read, 61, so the length check in parse_quote_line covers the
// fixed indexes it uses.
constexpr size_t kQuoteColumns = 62;
constexpr uint64_t kLotShares = 100;
constexpr uint64_t kTenThousandYuanInCents = 1'000'000;
constexpr uint64_t kHundredMillionYuanInCents = 10'000'000'000;

}  // namespace

// The caller must keep the returned string alive while it uses keys, values or fields, which are
// views into it.
std::expected<std::string, MarketError> decode_vendor_text(std::string_view body, std::string_view feed) {
  auto text = net::decode_gb18030(body);
  if (!text) return std::unexpected(MarketError::payload(feed, "invalid GB18030"));
  return std::move(*text);
}

// Splits v_x="a~b"; into the key v_x and the value a~b without its quotes, both views into the
// line. The first '=' divides, so a value may hold more of them. A line without '=' or without a
// fully quoted value gives none.
std::optional<std::pair<std::string_view, std::string_view>> parse_assignment_line(std::string_view line) {
  if (line.ends_with('\r')) line.remove_suffix(1);
  line = base::trim(line);
  while (line.ends_with(';')) line.remove_suffix(1);
  const size_t eq = line.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  const std::string_view key = line.substr(0, eq);
  const std::string_view value = line.substr(eq + 1);
  if (value.size() < 2 || value.front() != '"' || value.back() != '"') return std::nullopt;
  return std::pair{key, value.substr(1, value.size() - 2)};
}

// Keeps empty fields so that column numbers hold: "a~~b" gives "a", "" and "b", and an empty value
// gives one empty field.
std::vector<std::string_view> collect_fields(std::string_view value, char separator) {
  std::vector<std::string_view> fields;
  size_t pos = 0;
  while (true) {
    const size_t end = value.find(separator, pos);
    if (end == std::string_view::npos) {
      fields.push_back(value.substr(pos));
      return fields;
    }
    fields.push_back(value.substr(pos, end - pos));
    pos = end + 1;
  }
}

std::optional<InstrumentKind> kind_from_type_code(std::string_view code) {
  if (code == "GP-A" || code == "GP-A-KCB" || code == "GP-A-CYB") return InstrumentKind::stock;
  if (code == "ETF") return InstrumentKind::etf;
  if (code == "ZS") return InstrumentKind::index;
  return std::nullopt;
}

std::expected<int64_t, MarketError> parse_quote_value(std::string_view text, uint64_t scale) {
  auto value = protocol::parse_scaled_decimal(text, scale);
  if (!value) return std::unexpected(MarketError::protocol(std::move(value.error())));
  if (*value < 0) return std::unexpected(MarketError::payload(kFeedQuote, fmt::format("negative value {}", text)));
  return *value;
}

// Reads a column that the vendor may leave without a value. An index past the end, an empty cell,
// a dash form, "-1" or a value of zero gives none; "-1" is caught before parsing because a
// negative number is an error, as "-2" still is.
std::expected<std::optional<int64_t>, MarketError> parse_optional_quote_value(
    std::span<const std::string_view> columns, size_t index, uint64_t scale) {
  if (index >= columns.size()) return std::nullopt;
  const std::string_view trimmed = base::trim(columns[index]);
  if (trimmed.empty() || trimmed == "-" || trimmed == "--" || trimmed == "-1") return std::nullopt;
  // The column as it stands: a refusal shows the vendor's text, padding included.
  auto value = parse_quote_value(columns[index], scale);
  if (!value) return std::unexpected(std::move(value.error()));
  if (*value == 0) return std::nullopt;
  return *value;
}

namespace {

// One quote line whose key names a symbol; none when the line is passed over (kind mismatch).
std::expected<std::optional<protocol::Quote>, MarketError> parse_quote_line(const protocol::Symbol& symbol,
                                                                            std::string_view value) {
  const std::vector<std::string_view> f = collect_fields(value, '~');
  if (f.size() < kQuoteColumns || f[2] != symbol.code()) {
    return std::unexpected(MarketError::payload(kFeedQuote, fmt::format("{}: invalid quote columns", symbol)));
  }
  // Passed over before the timestamp and numbers are read, so a fault in those fields doesn't fail
  // the reply for a line that isn't wanted.
  if (kind_from_type_code(f[61]) != protocol::instrument_kind_of(symbol)) return std::nullopt;
  auto exchange_at = parse_compact_date_time(f[30]);
  if (!exchange_at) {
    return std::unexpected(MarketError::payload(kFeedQuote, fmt::format("{}: invalid exchange timestamp", symbol)));
  }

  const uint64_t scale = protocol::price_scale_of(symbol);
  protocol::Quote q;
  q.exchange_at = *exchange_at;

// Both macros leave parse_quote_line on the first value that fails, so the order of the reads
// decides which error is reported.
#define STROVANT_READ(target, column, column_scale)            \
  do {                                                         \
    auto v = parse_quote_value(f[column], (column_scale));     \
    if (!v) return std::unexpected(std::move(v.error()));      \
    (target) = *v;                                             \
  } while (false)
#define STROVANT_READ_OPTIONAL(target, column, column_scale)             \
  do {                                                                   \
    auto v = parse_optional_quote_value(f, (column), (column_scale));    \
    if (!v) return std::unexpected(std::move(v.error()));                \
    (target) = *v;                                                       \
  } while (false)

  // Price and size come in pairs: bids fill columns 9 to 18 and asks 19 to 28, so the third bid is
  // at 13 and 14. Sizes are in lots.
  for (size_t i = 0; i < 5; ++i) {
    STROVANT_READ(q.bids[i].price_scaled, 9 + 2 * i, scale);
    STROVANT_READ(q.bids[i].shares, 10 + 2 * i, kLotShares);
  }
  for (size_t i = 0; i < 5; ++i) {
    STROVANT_READ(q.asks[i].price_scaled, 19 + 2 * i, scale);
    STROVANT_READ(q.asks[i].shares, 20 + 2 * i, kLotShares);
  }
  STROVANT_READ(q.open_scaled, 5, scale);
  STROVANT_READ(q.high_scaled, 33, scale);
  STROVANT_READ(q.low_scaled, 34, scale);
  // The star board reports its volume in shares, every other board in lots.
  const bool star = protocol::board_of_symbol(symbol) == protocol::Board::star;
  STROVANT_READ(q.volume_shares, 36, star ? 1 : kLotShares);
  STROVANT_READ(q.last_scaled, 3, scale);
  STROVANT_READ(q.previous_close_scaled, 4, scale);
  STROVANT_READ(q.amount_cents, 57, kTenThousandYuanInCents);
  STROVANT_READ_OPTIONAL(q.float_market_value_cents, 44, kHundredMillionYuanInCents);
  STROVANT_READ_OPTIONAL(q.total_market_value_cents, 45, kHundredMillionYuanInCents);
  STROVANT_READ_OPTIONAL(q.limit_up_scaled, 47, scale);
  STROVANT_READ_OPTIONAL(q.limit_down_scaled, 48, scale);
#undef STROVANT_READ
#undef STROVANT_READ_OPTIONAL

  // Suspension is inferred from an empty day: no open, high, low or volume, and no shares at the
  // best bid and ask. The last price and previous close don't count, so they may be nonzero.
  q.suspended = q.open_scaled == 0 && q.high_scaled == 0 && q.low_scaled == 0 && q.volume_shares == 0 &&
                q.bids[0].shares == 0 && q.asks[0].shares == 0;
  q.instrument = protocol::instrument_from_symbol(symbol, std::string(f[1]));
  return q;
}

}  // namespace

// One bad line for a recognised symbol fails the whole reply, while lines with other keys are
// passed over. An empty list is a valid result.
std::expected<std::vector<protocol::Quote>, MarketError> parse_quote_reply(std::string_view body) {
  auto text = decode_vendor_text(body, kFeedQuote);
  if (!text) return std::unexpected(std::move(text.error()));

  std::vector<protocol::Quote> quotes;
  bool assignment_seen = false;
  std::optional<MarketError> failure;
  for_each_assignment(*text, [&](std::string_view key, std::string_view value) {
    // This marker alone makes the reply valid, with no quotes in it.
    if (key == "v_pv_none_match" && value == "1") {
      assignment_seen = true;
      return true;
    }
    if (key.size() < 2 || !key.starts_with("v_")) return true;
    auto symbol = protocol::parse_symbol(key.substr(2));
    if (!symbol) return true;
    auto quote = parse_quote_line(*symbol, value);
    if (!quote) {
      failure = std::move(quote.error());
      return false;
    }
    // Set ahead of the test for a skipped line, so a reply made up of skipped lines gives an empty
    // list, not the missing-assignments error.
    assignment_seen = true;
    if (*quote) quotes.push_back(std::move(**quote));
    return true;
  });
  if (failure) return std::unexpected(std::move(*failure));
  if (!assignment_seen) return std::unexpected(MarketError::payload(kFeedQuote, "missing quote assignments"));
  return quotes;
}

// Takes the word between the prefix and the next underscore: "SH_open_x|SZ_close_y" with prefix
// "SZ_" gives closed. The first part with the prefix decides; a word other than open or close, or
// no underscore after it, is an error.
std::expected<protocol::ExchangeState, MarketError> parse_exchange_state(std::string_view text,
                                                                          std::string_view prefix) {
  for (std::string_view part : collect_fields(text, '|')) {
    if (part.size() <= 2 || !part.starts_with(prefix)) continue;
    const std::string_view rest = part.substr(prefix.size());
    const size_t underscore = rest.find('_');
    if (underscore == std::string_view::npos) break;
    const std::string_view word = rest.substr(0, underscore);
    if (word == "open") return protocol::ExchangeState::open;
    if (word == "close") return protocol::ExchangeState::closed;
    return std::unexpected(
        MarketError::payload(kFeedMarketStat, fmt::format("{}Some({})", prefix, base::debug_quoted(word))));
  }
  return std::unexpected(MarketError::payload(kFeedMarketStat, fmt::format("{}None", prefix)));
}

std::expected<protocol::MarketClock, MarketError> parse_market_stat(std::string_view body) {
  auto text = decode_vendor_text(body, kFeedMarketStat);
  if (!text) return std::unexpected(std::move(text.error()));
  auto fail = [](std::string_view detail) {
    return std::unexpected(MarketError::payload(kFeedMarketStat, std::string(detail)));
  };

  std::optional<std::string_view> stat;
  for_each_assignment(*text, [&](std::string_view key, std::string_view value) {
    if (key != "v_marketStat") return true;
    stat = value;
    return false;
  });
  if (!stat) return fail("missing v_marketStat");
  const size_t bar = stat->find('|');
  if (bar == std::string_view::npos) return fail("missing exchange states");
  auto beijing_time = base::DateTime::parse(stat->substr(0, bar), ' ', /*allow_fraction=*/false);
  if (!beijing_time) return fail("invalid Beijing timestamp");

  const std::string index_key = "v_" + protocol::symbol_vendor_code(protocol::Symbol());  // v_sh000001
  std::optional<std::string_view> index_value;
  for_each_assignment(*text, [&](std::string_view key, std::string_view value) {
    if (key != index_key) return true;
    index_value = value;
    return false;
  });
  if (!index_value) return fail("missing Shanghai index date");
  const std::vector<std::string_view> columns = collect_fields(*index_value, '~');
  // Column 30 starts with the date as eight characters, the same column parse_quote_line reads as
  // a full timestamp; the length is checked before it is cut.
  if (columns.size() <= 30 || columns[30].size() < 8) return fail("missing Shanghai index date");
  auto trade_date = parse_compact_date(columns[30].substr(0, 8));
  if (!trade_date) return fail("invalid Shanghai index date");
  // Keeps latest_trade_date no later than the clock's own date in a MarketClock built here.
  if (*trade_date > beijing_time->date()) return fail("future Shanghai index date");

  const std::string_view states = stat->substr(bar + 1);
  auto sh = parse_exchange_state(states, "SH_");
  if (!sh) return std::unexpected(std::move(sh.error()));
  auto sz = parse_exchange_state(states, "SZ_");
  if (!sz) return std::unexpected(std::move(sz.error()));

  return protocol::MarketClock{
      .beijing_time = *beijing_time, .sh = *sh, .sz = *sz, .latest_trade_date = *trade_date};
}

// True for a symbol that has a board and isn't an ETF, if its quote has a price and isn't
// suspended. A quote left from an earlier trade date fails even when its price looks usable.
bool is_live_stock_quote(const protocol::Quote& quote, const protocol::MarketClock& clock) {
  const protocol::Symbol& s = quote.instrument.symbol;
  return !protocol::symbol_is_etf(s) && protocol::board_of_symbol(s).has_value() &&
         quote.exchange_at.date() == clock.latest_trade_date && !quote.suspended && quote.last_scaled > 0;
}

}  // namespace strovant::market
