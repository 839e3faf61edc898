/*
 * Writes market data as JSON through base::JsonWriter. The json_write overloads lay out whole
 * objects in a fixed key order, while the serialize_ functions let the other payload writers emit
 * a bare value or a keyed field without repeating key names. A bare value belongs after a key or
 * inside an array, and a field belongs inside an open object. Nothing is stored here, so the order
 * of calls is the order of the output.
 */
#include "protocol/payload_market.hpp"

namespace strovant::protocol {

void json_write(base::JsonWriter& w, const IndexSnapshot& snapshot) {
  w.begin_object();
  serialize_instrument_field(w, snapshot.instrument);
  serialize_quote_field(w, snapshot.quote);
  w.end_object();
}

void json_write(base::JsonWriter& w, const BookLevel& level) {
  w.begin_object();
  w.field("price_scaled", level.price_scaled);
  w.field("shares", level.shares);
  w.end_object();
}

// Prices are integers that mean nothing without the instrument's price scale: 1234 is 12.34 for a
// stock at scale 100 but 1.234 for an ETF at scale 1000.
void json_write(base::JsonWriter& w, const Quote& quote) {
  w.begin_object();
  serialize_instrument_field(w, quote.instrument);
  w.field("exchange_at", quote.exchange_at);
  w.field("last_scaled", quote.last_scaled);
  w.field("open_scaled", quote.open_scaled);
  w.field("high_scaled", quote.high_scaled);
  w.field("low_scaled", quote.low_scaled);
  w.field("previous_close_scaled", quote.previous_close_scaled);
  serialize_quote_levels(w, "bids", quote.bids);
  serialize_quote_levels(w, "asks", quote.asks);
  w.field("volume_shares", quote.volume_shares);
  w.field("amount_cents", quote.amount_cents);
  w.field("float_market_value_cents", quote.float_market_value_cents);
  w.field("total_market_value_cents", quote.total_market_value_cents);
  w.field("limit_up_scaled", quote.limit_up_scaled);
  w.field("limit_down_scaled", quote.limit_down_scaled);
  w.field("suspended", quote.suspended);
  w.end_object();
}

// A bar carries its symbol instead of a full instrument, so a reader has to derive the price scale
// from the symbol, as price_scale_of does.
void json_write(base::JsonWriter& w, const RawBar& bar) {
  w.begin_object();
  w.field("symbol", bar.symbol);
  w.field("period", bar.period);
  w.field("dt", bar.dt);
  w.field("open_scaled", bar.open_scaled);
  w.field("close_scaled", bar.close_scaled);
  w.field("high_scaled", bar.high_scaled);
  w.field("low_scaled", bar.low_scaled);
  w.field("volume_shares", bar.volume_shares);
  w.field("amount_cents", bar.amount_cents);
  w.end_object();
}

void json_write(base::JsonWriter& w, const MarketClock& clock) {
  w.begin_object();
  w.field("beijing_time", clock.beijing_time);
  serialize_exchange_open_field(w, "sh", clock.sh);
  serialize_exchange_open_field(w, "sz", clock.sz);
  w.field("latest_trade_date", clock.latest_trade_date);
  w.end_object();
}

void serialize_symbol(base::JsonWriter& w, const Symbol& symbol) { w.value(symbol); }
void serialize_period(base::JsonWriter& w, Period period) { w.value(period); }
void serialize_instrument_field(base::JsonWriter& w, const Instrument& instrument) {
  w.field("instrument", instrument);
}

// A null pointer still writes the key, with null as its value, so "quote" is present either way.
// The pointer is read during the call and not kept.
void serialize_quote_field(base::JsonWriter& w, const Quote* quote) {
  w.key("quote");
  if (quote) {
    w.value(*quote);
  } else {
    w.null();
  }
}

// The array type fixes the depth at five levels a side, and no count of filled levels goes with
// it.
void serialize_quote_levels(base::JsonWriter& w, std::string_view key, const std::array<BookLevel, 5>& levels) {
  w.field(key, levels);
}

void serialize_bar(base::JsonWriter& w, const RawBar& bar) { w.value(bar); }
void serialize_clock_field(base::JsonWriter& w, const MarketClock& clock) { w.field("clock", clock); }
void serialize_exchange_open_field(base::JsonWriter& w, std::string_view key, ExchangeState state) {
  w.field(key, state);
}
void serialize_session_phase_field(base::JsonWriter& w, SessionPhase phase) { w.field("session_phase", phase); }

// An empty optional is handed on as it is, here and in the other serialize_opt_ functions, so how
// a missing value looks in the output is decided in JsonWriter::field.
void serialize_opt_string_field(base::JsonWriter& w, std::string_view key, const std::optional<std::string>& value) {
  w.field(key, value);
}
void serialize_opt_u64_field(base::JsonWriter& w, std::string_view key, std::optional<uint64_t> value) {
  w.field(key, value);
}
void serialize_opt_i64_field(base::JsonWriter& w, std::string_view key, std::optional<int64_t> value) {
  w.field(key, value);
}
void serialize_opt_float_field(base::JsonWriter& w, std::string_view key, std::optional<double> value) {
  w.field(key, value);
}
void serialize_opt_datetime_field(base::JsonWriter& w, std::string_view key,
                                  const std::optional<base::DateTime>& value) {
  w.field(key, value);
}
void serialize_opt_period_field(base::JsonWriter& w, std::string_view key, std::optional<Period> value) {
  w.field(key, value);
}

}  // namespace strovant::protocol
