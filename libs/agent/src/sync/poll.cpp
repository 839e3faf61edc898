#include "agent/sync/poll.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <unordered_set>

#include "agent/clock.hpp"
#include "agent/monitor/tick.hpp"
#include "base/log.hpp"
#include "market/quote.hpp"
#include "market/session.hpp"
#include "market/tencent.hpp"
#include "store/live_dynamics.hpp"
#include "store/market_cache.hpp"
#include "store/monitored_symbols.hpp"

namespace strovant::agent {
namespace {

using base::DateTime;
using protocol::Symbol;

// Later by date, then by whole seconds; the fractions are not compared.
bool later_in_seconds(const DateTime& a, const DateTime& b) {
  if (a.date() != b.date()) return a.date() > b.date();
  return a.seconds_of_day() > b.seconds_of_day();
}

// The reply is older than what the anchored clock already knows.
bool is_stale(const protocol::MarketClock& reply, const protocol::MarketClock& stored) {
  if (reply.latest_trade_date < stored.latest_trade_date) return true;
  auto floor = stored.beijing_time.add_seconds(-5);
  return floor && reply.beijing_time < *floor;
}

// The clock time a reply is stored with: the vendor's on unscheduled polls; on scheduled ones never
// before the due time or the stored time, and never past the end of the half-session.
DateTime clock_time(DateTime reply, std::optional<DateTime> now, const DateTime& stored,
                    std::optional<DateTime> session_end) {
  if (!now) return reply;
  DateTime t = std::max(*now, reply);
  t = std::max(stored, t);
  if (session_end) t = std::min(*session_end, t);
  return t;
}

}  // namespace

store::StoreResult<std::vector<Symbol>> quote_poll_symbols(const AgentRuntime& runtime, AgentState& state) {
  std::unordered_set<std::string> taken;
  std::vector<Symbol> first;
  auto take = [&](const Symbol& s, std::vector<Symbol>& into) {
    if (taken.insert(protocol::symbol_vendor_code(s)).second) into.push_back(s);
  };
  for (const Symbol& s : protocol::core_indices()) take(s, first);
  if (state.active_stock) take(*state.active_stock, first);
  if (state.active_chart) take(*state.active_chart, first);

  auto monitored = store::watchlist_and_holding_symbols(state.app_db, state.market_db,
                                                        state.market_clock.latest_trade_date);
  if (!monitored) return std::unexpected(std::move(monitored.error()));
  std::vector<Symbol> rest;
  for (const Symbol& s : monitored->watchlist) take(s, rest);
  for (const Symbol& s : monitored->held) take(s, rest);

  const size_t budget = 79 - first.size();
  if (rest.size() <= budget) {
    first.insert(first.end(), rest.begin(), rest.end());
    return first;
  }
  // Every watched or held symbol is quoted within ceil(E / budget) consecutive five-second slots.
  const int64_t t = runtime_now(runtime, state).epoch_seconds();
  const uint64_t slot = static_cast<uint64_t>(t) / 5;
  const size_t start = static_cast<size_t>((slot * budget) % rest.size());
  for (size_t i = 0; i < budget; ++i) first.push_back(rest[(start + i) % rest.size()]);
  return first;
}

AgentResult<void> upsert_instruments_from_quotes(AgentState& state, std::span<const protocol::Quote> quotes) {
  std::vector<const protocol::Quote*> kept;
  for (const protocol::Quote& q : quotes) {
    if (q.exchange_at > state.market_clock.beijing_time) continue;
    auto held = state.live_quotes.find(q.instrument.symbol);
    if (held != state.live_quotes.end() && held->second.exchange_at > q.exchange_at) continue;
    kept.push_back(&q);
  }
  std::vector<protocol::Instrument> instruments;
  instruments.reserve(kept.size());
  for (const protocol::Quote* q : kept) instruments.push_back(q->instrument);
  if (auto done = store::upsert_instruments(state.market_db, instruments); !done) {
    return std::unexpected(AgentError(std::move(done.error())));
  }
  for (const protocol::Quote* q : kept) state.live_quotes.insert_or_assign(q->instrument.symbol, *q);
  return {};
}

AgentResult<protocol::MarketClock> poll_market(AgentRuntime& runtime, std::optional<DateTime> now) {
  auto refresh = runtime.market_refresh_lock.lock();
  const std::optional<DateTime> session_end = now ? market::current_session_end(*now) : std::nullopt;
  const bool in_session = !now || session_end.has_value();

  std::vector<Symbol> symbols;
  {
    auto state = lock_state(runtime);
    // The half-session this poll was due in has ended by the runtime clock.
    if (session_end && later_in_seconds(runtime_now(runtime, *state), *session_end)) return state->market_clock;
    if (in_session) {
      auto listed = quote_poll_symbols(runtime, *state);
      if (!listed) return std::unexpected(AgentError(std::move(listed.error())));
      symbols = std::move(*listed);
    }
  }

  std::vector<std::string> entries = {"marketStat", protocol::symbol_vendor_code(protocol::core_indices()[0])};
  for (const Symbol& s : symbols) {
    if (s != protocol::core_indices()[0]) entries.push_back(protocol::symbol_vendor_code(s));
  }
  if (entries.size() > market::kQuoteEntryLimit) {
    return std::unexpected(
        AgentError(market::MarketError::payload(market::kFeedQuote, "core batch exceeds the Tencent limit")));
  }

  std::expected<protocol::MarketClock, market::MarketError> reply;
  std::vector<protocol::Quote> quotes;
  auto body = market::fetch_tencent_body(market::tencent_request(runtime.market_client,
                                                                 market::quote_url(runtime.market_client, entries)));
  if (!body) {
    reply = std::unexpected(std::move(body.error()));
  } else {
    reply = market::parse_market_stat(*body);
    if (reply && !symbols.empty()) {
      auto parsed = market::parse_quote_reply(*body);
      if (parsed) {
        quotes = std::move(*parsed);
      } else {
        reply = std::unexpected(std::move(parsed.error()));
      }
    }
  }

  bool new_day = false;
  protocol::MarketClock stored;
  {
    auto state = lock_state(runtime);
    const bool was_online = state->market_online;
    if (reply) {
      state->market_online = true;
    } else if (reply.error().kind() == market::MarketError::Kind::Http) {
      state->market_online = false;
    }
    // The connection change is announced at once, with the state mutex still held.
    if (state->market_online != was_online) broadcast_state_changed(runtime, StateDomain::market);
    if (!reply) return std::unexpected(AgentError(std::move(reply.error())));

    if (state->clock_anchor && is_stale(*reply, state->market_clock)) return state->market_clock;
    const bool trade_date_changed = reply->latest_trade_date != state->market_clock.latest_trade_date;
    const DateTime t = clock_time(reply->beijing_time, now, state->market_clock.beijing_time, session_end);
    protocol::MarketClock next = *reply;
    next.beijing_time = t;
    // The anchor is taken for the moment the reply was read, though it is stored only after the writes.
    std::optional<ClockAnchor> anchor;
    if (!now || !in_session || !state->clock_anchor) anchor = anchor_clock(runtime, t);
    new_day = anchor.has_value() || trade_date_changed;
    // The day's writes commit before the memory that stands for them changes: a failed one leaves the
    // day's caches, the anchor and the clock as they were, and the next poll does the day's work again.
    if (new_day) {
      if (auto done = store::reset_dynamics_day(state->app_db, next); !done) {
        return std::unexpected(AgentError(std::move(done.error())));
      }
      const base::Date day = next.latest_trade_date;
      if (auto done = store::insert_trade_dates(state->market_db, std::span(&day, 1)); !done) {
        return std::unexpected(AgentError(std::move(done.error())));
      }
    }
    if (trade_date_changed) {
      state->minute_accumulators.clear();
      state->alert_bar_cursors.clear();
      state->structure_text_cache.clear();
    }
    if (anchor) state->clock_anchor = *anchor;
    state->market_clock = next;
    // The anchor and the clock stand whatever the instrument write below does; the loop plans on them.
    if (new_day) runtime.clock_watch.signal();
    if (auto done = upsert_instruments_from_quotes(*state, quotes); !done) return std::unexpected(done.error());
    stored = state->market_clock;
  }

  if (in_session) {
    if (auto ticked = run_monitor_tick(runtime, false); !ticked) return std::unexpected(std::move(ticked.error()));
  }
  broadcast_state_changed(runtime, StateDomain::market);
  return stored;
}

void poll_market_logged(AgentRuntime& runtime, std::optional<DateTime> now) {
  if (auto polled = poll_market(runtime, now); !polled) {
    base::log_line("Strovant market poll: {}", agent_error_display(polled.error()));
  }
}

void repoll_market(AgentRuntime& runtime) {
  {
    auto state = lock_state(runtime);
    state->clock_anchor.reset();
  }
  runtime.clock_watch.signal();
  poll_market_logged(runtime, std::nullopt);
}

}  // namespace strovant::agent
