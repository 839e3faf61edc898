// Small builders for the monitoring tests: symbols, times, quotes, plans and signals made in code.
#pragma once

#include <string_view>

#include "base/date_time.hpp"
#include "chan/nest_alerts.hpp"
#include "protocol/market.hpp"
#include "protocol/payload_signal.hpp"
#include "protocol/symbol.hpp"

namespace strovant::agent::testing {

// The parse result is unwrapped without a check, so callers must pass text that parses; mday and
// mdt ask the same of theirs.
inline protocol::Symbol msym(std::string_view text) { return protocol::parse_symbol(text).value(); }
inline base::Date mday(std::string_view text) { return base::Date::parse(text).value(); }
// "YYYY-MM-DD HH:MM:SS[.fraction]"
inline base::DateTime mdt(std::string_view text) { return base::DateTime::parse_display(text).value(); }

// Prices are scaled integers: a last of 1230 for 600000.SH stands for 12.30. The name is the
// symbol text itself, which is why notification titles in the tests read "600000.SH (600000)".
inline protocol::Quote make_quote(std::string_view symbol, std::string_view at, int64_t last) {
  protocol::Quote q;
  q.instrument.symbol = msym(symbol);
  q.instrument.name = std::string(symbol);
  q.instrument.price_scale = protocol::price_scale_of(q.instrument.symbol);
  q.instrument.kind = protocol::symbol_is_etf(q.instrument.symbol) ? protocol::InstrumentKind::etf
                                                                   : protocol::InstrumentKind::stock;
  q.exchange_at = mdt(at);
  q.last_scaled = last;
  // Equal to the last price, so the quote shows no move on the day.
  q.previous_close_scaled = last;
  return q;
}

// Passing nullopt as the anchor builds a signal without an anchor price; leaving it out gives
// 1000.
inline chan::NestSignal make_signal(protocol::SignalKind kind, protocol::Period level, std::string_view at,
                                    std::string key, std::optional<int64_t> anchor = 1000) {
  return chan::NestSignal{.anchor_price_scaled = anchor, .key = std::move(key), .at = mdt(at), .kind = kind,
                          .level = level};
}

// The floor is the scaled price below which the plan counts as broken. The time matters beyond
// ordering: it becomes part of the keys of the plan's alerts, so tests pass a fixed one.
inline protocol::EntryWatchPlan make_plan(std::string_view symbol, protocol::Period primary,
                                          protocol::PrimarySignal signal, std::optional<protocol::Period> nest,
                                          int64_t floor, std::string_view updated_at) {
  protocol::EntryWatchPlan plan;
  plan.draft.symbol = msym(symbol);
  plan.draft.primary_period = primary;
  plan.draft.primary_signal = signal;
  plan.draft.nest_period = nest;
  plan.draft.invalidation_price_scaled = floor;
  plan.updated_at = mdt(updated_at);
  return plan;
}

}  // namespace strovant::agent::testing
