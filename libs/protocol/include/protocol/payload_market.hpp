// The JSON form of the market records, and the value forms every payload shares.
//
// Every IPC result and event payload is compact JSON written straight into one growing string by a
// `base::JsonWriter`: keys in each record's fixed order, every key always written (null for an absent
// value), empty lists as [], integers in decimal, finite doubles in their shortest round-trip form and
// NaN or infinities as null, dates "%Y-%m-%d", date-times "%Y-%m-%dT%H:%M:%S%.f" without a zone,
// enumerations as their wire texts, a `Symbol` as {"exchange":"SH","code":"600000"}. The UI reads these
// keys as they stand; they are part of the external interface.
//
// Two kinds of writer: a record writer appends one whole value; a field writer appends one entry
// ("key":value) to an object its caller has opened, taking the key from the caller where the record is
// written under several keys. Besides the named writers, every record here works with
// `writer.value(x)`, `writer.field("key", x)` and `base::to_json(x)`.
//
// Writers cannot fail. One writer per output string.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/date_time.hpp"
#include "base/json_write.hpp"
#include "protocol/market.hpp"
#include "protocol/period.hpp"
#include "protocol/symbol.hpp"

namespace strovant::protocol {

// One core index with its quote, an element of the index-snapshot result: {instrument, quote}.
struct IndexSnapshot {
  Instrument instrument;
  std::optional<Quote> quote;

  friend bool operator==(const IndexSnapshot&, const IndexSnapshot&) = default;
};

void json_write(base::JsonWriter& w, const IndexSnapshot& snapshot);
void json_write(base::JsonWriter& w, const BookLevel& level);
void json_write(base::JsonWriter& w, const Quote& quote);
void json_write(base::JsonWriter& w, const RawBar& bar);
void json_write(base::JsonWriter& w, const MarketClock& clock);

void serialize_symbol(base::JsonWriter& w, const Symbol& symbol);
void serialize_period(base::JsonWriter& w, Period period);
// "instrument": {symbol, name, kind, price_scale}
void serialize_instrument_field(base::JsonWriter& w, const Instrument& instrument);
// "quote": the quote, or null when there is none.
void serialize_quote_field(base::JsonWriter& w, const Quote* quote);
inline void serialize_quote_field(base::JsonWriter& w, const std::optional<Quote>& quote) {
  serialize_quote_field(w, quote ? &*quote : nullptr);
}
// "bids" or "asks": always five levels, zeros included, in the quote's order.
void serialize_quote_levels(base::JsonWriter& w, std::string_view key, const std::array<BookLevel, 5>& levels);
void serialize_bar(base::JsonWriter& w, const RawBar& bar);
// "clock": {beijing_time, sh, sz, latest_trade_date}
void serialize_clock_field(base::JsonWriter& w, const MarketClock& clock);
// "sh" or "sz": "open" or "closed"
void serialize_exchange_open_field(base::JsonWriter& w, std::string_view key, ExchangeState state);
void serialize_session_phase_field(base::JsonWriter& w, SessionPhase phase);

// Optional values under a caller's key; absent is null.
void serialize_opt_string_field(base::JsonWriter& w, std::string_view key, const std::optional<std::string>& value);
void serialize_opt_u64_field(base::JsonWriter& w, std::string_view key, std::optional<uint64_t> value);
void serialize_opt_i64_field(base::JsonWriter& w, std::string_view key, std::optional<int64_t> value);
// NaN and infinities are null as well.
void serialize_opt_float_field(base::JsonWriter& w, std::string_view key, std::optional<double> value);
void serialize_opt_datetime_field(base::JsonWriter& w, std::string_view key,
                                  const std::optional<base::DateTime>& value);
void serialize_opt_period_field(base::JsonWriter& w, std::string_view key, std::optional<Period> value);

}  // namespace strovant::protocol
