/*
 * Runs one alert pass for one symbol. Position, plans, quote and bars are gathered first; they
 * yield cards for structure signals, the entry-watch plan and position defence, which are then
 * filtered, recorded in time order and appended as alerts. Per-symbol bar cursors in the state
 * mark what earlier forced passes have seen, and the state's memo supplies bars and the signals
 * found in them. Saved stream events are re-checked on the way, before this pass records its own
 * cards.
 */
#include "agent/monitor/alert_engine.hpp"

#include <algorithm>
#include <array>
#include <optional>

#include <fmt/format.h>

#include "agent/market_state.hpp"
#include "agent/monitor/defense_rules.hpp"
#include "agent/monitor/stream_invalidation.hpp"
#include "agent/monitor/tick_memo.hpp"
#include "agent/runtime.hpp"
#include "chan/nest_alerts.hpp"
#include "chan/signal_invalidation.hpp"
#include "market/cache.hpp"
#include "store/entry_watch.hpp"
#include "store/fills.hpp"
#include "store/live_dynamics.hpp"
#include "store/monitor_plans.hpp"
#include "store/position_thesis.hpp"

namespace strovant::agent {

using protocol::Period;
using protocol::Quote;

namespace {

// The order must match the index cases in cursor_of, since loops use one index for both.
constexpr std::array<Period, 4> kAlertLevels = {Period::day, Period::min30, Period::min5, Period::min1};

std::optional<base::DateTime>& cursor_of(AlertBarCursor& cursor, std::size_t i) {
  switch (i) {
    case 0: return cursor.day;
    case 1: return cursor.m30;
    case 2: return cursor.m5;
    default: return cursor.m1;
  }
}

}  // namespace

// Returns the earliest unseen bar time of the trade date over all levels, or none. With 5-minute
// bars at 10:05 and 10:10 after a cursor of 10:00, and a 1-minute bar at 10:08 after 10:07, the
// result is 10:05. Bars of a level must be in ascending time order.
std::optional<base::DateTime> new_bars_since(const market::LevelBars& bars, const AlertBarCursor& cursor_in,
                                             base::Date trade_date) {
  AlertBarCursor cursor = cursor_in;
  std::optional<base::DateTime> since;
  for (std::size_t i = 0; i < kAlertLevels.size(); ++i) {
    const std::vector<protocol::RawBar>& level = bars.of(kAlertLevels[i]);
    if (level.empty()) continue;
    const std::optional<base::DateTime>& seen = cursor_of(cursor, i);
    // The last bar is the newest, so a level whose last bar was seen needs no scan.
    if (seen && level.back().dt <= *seen) continue;
    for (const protocol::RawBar& bar : level) {
      // Bars of earlier days are history and never count as new. With no cursor yet, the first bar
      // of the trade date does.
      if (bar.dt.date() != trade_date || (seen && bar.dt <= *seen)) continue;
      if (!since || bar.dt < *since) since = bar.dt;
      break;
    }
  }
  return since;
}

// A sell needs shares that can be sold now. A buy for a held symbol is kept only at the 5-minute
// level under a swing thesis. For a symbol not held, buys at other levels pass, while 5-minute
// ones need a plan that uses that level.
bool signal_kept(const chan::NestSignal& signal, const SignalHolding& holding) {
  if (!protocol::is_buy(signal.kind)) return holding.available_shares > 0;
  if (holding.held) return signal.level == Period::min5 && holding.swing_thesis;
  // The signal must be strictly later than the plan's last update: with an update at 10:30, a
  // signal at 10:30 is dropped and one at 10:35 kept.
  if (signal.level == Period::min5) return holding.plan_5m_since && signal.at > *holding.plan_5m_since;
  return true;
}

MonitorCard structure_card(const chan::NestSignal& signal, base::Date trade_date, uint64_t scale) {
  return MonitorCard{
      .dedup_key = chan::signal_display_key(signal, trade_date),
      .kind = protocol::is_buy(signal.kind) ? AlertKind::buy : AlertKind::sell,
      .body = store::StructureEvent{.period = signal.level,
                                    .signal = protocol::ActiveSignal{signal.key, signal.kind, signal.at,
                                                                     signal.anchor_price_scaled},
                                    .summary = chan::signal_label(signal.level, signal, scale)}};
}

namespace {

// Null for sells and for cards that are not structure events. The result points into the card and
// must not be used after the card is moved.
const protocol::ActiveSignal* buy_signal_of(const MonitorCard& card) {
  const auto* s = std::get_if<store::StructureEvent>(&card.body);
  if (s == nullptr || !protocol::is_buy(s->signal.kind)) return nullptr;
  return &s->signal;
}

}  // namespace

// Buys with the same level, time and anchor price are one event seen as several kinds, and only
// the highest kind stays. Among equals the first wins: for kinds low, high, high the middle card
// is kept. Other cards pass through, and the order is preserved.
void keep_strongest_buys(std::vector<MonitorCard>& cards) {
  // Drops are only marked at first, so indexes and pointers stay valid until all pairs have been
  // compared.
  std::vector<bool> drop(cards.size(), false);
  for (std::size_t i = 0; i < cards.size(); ++i) {
    const protocol::ActiveSignal* a = buy_signal_of(cards[i]);
    if (a == nullptr) continue;
    const Period level_a = std::get<store::StructureEvent>(cards[i].body).period;
    for (std::size_t j = 0; j < cards.size() && !drop[i]; ++j) {
      const protocol::ActiveSignal* b = buy_signal_of(cards[j]);
      if (j == i || b == nullptr) continue;
      if (std::get<store::StructureEvent>(cards[j].body).period != level_a || b->triggered_at != a->triggered_at ||
          b->anchor_price_scaled != a->anchor_price_scaled) {
        continue;
      }
      if (b->kind > a->kind || (b->kind == a->kind && j < i)) drop[i] = true;
    }
  }
  std::vector<MonitorCard> kept;
  for (std::size_t i = 0; i < cards.size(); ++i) {
    if (!drop[i]) kept.push_back(std::move(cards[i]));
  }
  cards = std::move(kept);
}

// Alerts are appended, so entries already in the list stay. On an error, the ones added before it
// remain as well.
AgentResult<void> run_alert_engine(AgentState& state, const protocol::Symbol& symbol, const AlertPassFlags& flags,
                                   std::vector<AlertRecord>& alerts) {
  const base::Date trade_date = state.market_clock.latest_trade_date;
  const base::DateTime market_time = state.market_clock.beijing_time;
  auto fail = [](auto error) -> AgentResult<void> { return std::unexpected(AgentError(std::move(error))); };

  // 1. Position.
  auto position = store::position_as_of(state.app_db, state.market_db, symbol, trade_date);
  if (!position) return fail(position.error());
  const bool held = position->total_shares > 0;

  // 2. Plans.
  bool swing_thesis = false;
  std::optional<protocol::MonitorPlan> monitor_plan;
  std::optional<protocol::EntryWatchPlan> entry_plan;  // as loaded, any status
  // A held symbol uses its thesis and monitor plan; an observed symbol with exactly zero shares
  // uses its entry plan. The two sets are never loaded together.
  if (held) {
    auto thesis = store::load_position_thesis(state.app_db, symbol);
    if (!thesis) return fail(thesis.error());
    swing_thesis = *thesis && (*thesis)->purpose == protocol::Purpose::swing_t;
    auto plan = store::load_monitor_plan(state.app_db, symbol);
    if (!plan) return fail(plan.error());
    monitor_plan = std::move(*plan);
  } else if (position->total_shares == 0 && flags.observed) {
    auto plan = store::load_entry_watch_plan(state.app_db, symbol);
    if (!plan) return fail(plan.error());
    entry_plan = std::move(*plan);
  }
  // Only a plan still being watched can raise cards. A plan of another status is kept in
  // `entry_plan` because the stream re-check needs it too.
  const protocol::EntryWatchPlan* watching =
      entry_plan && entry_plan->status == protocol::EntryWatchStatus::watching ? &*entry_plan : nullptr;
  const bool plan_uses_5m = watching != nullptr && (watching->draft.primary_period == Period::min5 ||
                                                    watching->draft.nest_period == Period::min5);

  // 3. Live quote.
  const std::optional<Quote> accepted = accepted_quote(live_quote(state, symbol), trade_date, market_time);
  // `accepted` is a quote that fits the trade date and market time, and `fresh` is the same quote
  // when it is also recent enough. A fresh quote therefore implies an accepted one, but not the
  // reverse.
  const Quote* accepted_ptr = accepted ? &*accepted : nullptr;
  const Quote* fresh = accepted && quote_is_fresh(*accepted, market_time) ? &*accepted : nullptr;

  // 4. Bars: a forced pass reads them through the tick's memo, an unforced one has none.
  static const market::LevelBars kNoBars;
  // An unforced pass works on empty bars: it finds no new bars and raises no structure cards,
  // while plan and defence checks still run.
  const market::LevelBars* loaded_bars = &kNoBars;
  if (flags.force) {
    auto loaded = monitor_memo(state).bars(state, symbol, kAlertLevels, trade_date);
    if (!loaded) return std::unexpected(std::move(loaded.error()));
    loaded_bars = *loaded;
  }
  const market::LevelBars& bars = *loaded_bars;
  // Stored only at the end of a forced pass. Storing the empty cursor of an unforced one would
  // make all bars of the day look new again.
  AlertBarCursor latest;
  for (std::size_t i = 0; i < kAlertLevels.size(); ++i) {
    const auto& level = bars.of(kAlertLevels[i]);
    if (!level.empty()) cursor_of(latest, i) = level.back().dt;
  }

  // 5. New bars.
  AlertBarCursor seen;
  // A symbol without an entry keeps an empty cursor, so all its bars of the trade date are new.
  if (auto it = state.alert_bar_cursors.find(symbol); it != state.alert_bar_cursors.end()) seen = it->second;
  const std::optional<base::DateTime> since = new_bars_since(bars, seen, trade_date);

  // 6. Structure signals.
  const uint64_t scale = protocol::symbol_is_etf(symbol) ? 1000 : 100;
  std::vector<MonitorCard> cards;
  std::vector<chan::NestSignal> buys;
  // The plan's time is set only when a watched plan uses the 5-minute level; without it,
  // signal_kept drops 5-minute buys of a symbol not held.
  const SignalHolding holding{.held = held,
                              .swing_thesis = swing_thesis,
                              .available_shares = position->avail_shares,
                              .plan_5m_since = plan_uses_5m ? std::optional(watching->updated_at) : std::nullopt};
  if (since) {
    // New bars come only with loaded ones, so the signals are those the memo keeps with the bars.
    for (const chan::NestSignal& signal : monitor_memo(state).nest_signals(symbol, *since)) {
      if (signal.at.date() != trade_date) continue;
      if (!signal_kept(signal, holding)) continue;
      // A signal already invalidated by the loaded bars or the accepted quote gets no card and
      // cannot serve the entry plan.
      if (chan::check_signal_invalidation(symbol, signal.level, signal, bars, accepted_ptr)) continue;
      if (protocol::is_buy(signal.kind)) buys.push_back(signal);
      cards.push_back(structure_card(signal, trade_date, scale));
    }
  }

  // 7. Entry-watch plan.
  if (watching != nullptr) {
    EntryPlanOutcome outcome =
        evaluate_entry_plan(symbol, *watching, accepted_ptr, fresh, bars, flags.force, buys);
    // The plan's own card replaces the structure card of the signal that hit it, so the user is
    // not told twice about one signal.
    if (outcome.hit_signal_key) {
      std::erase_if(cards, [&](const MonitorCard& card) {
        const auto* s = std::get_if<store::StructureEvent>(&card.body);
        return s != nullptr && s->signal.signal_key == *outcome.hit_signal_key;
      });
    }
    if (outcome.card) cards.push_back(std::move(*outcome.card));
  }

  // 8. Strongest class.
  keep_strongest_buys(cards);

  // 9. Position defence.
  PositionDefense defense;
  // Without a position or a plan, `defense` keeps its default value and is still handed to the
  // re-check below.
  if (held && monitor_plan) {
    auto levels = position_defense(state, symbol, monitor_plan, accepted_ptr, trade_date);
    if (!levels) return std::unexpected(std::move(levels.error()));
    defense = *levels;
    for (MonitorCard& card : defense_cards(defense, fresh, position->opening_fill_id, monitor_plan->period)) {
      cards.push_back(std::move(card));
    }
  }

  // 10. Stream re-check.
  const InvalidationContext context{.held = held,
                                    .shares = position->total_shares,
                                    .defense = defense,
                                    .fresh = fresh,
                                    .accepted = accepted_ptr,
                                    .bars = &bars,
                                    .plan = entry_plan ? &*entry_plan : nullptr,
                                    .market_time = market_time};
  // Runs before the check for followed symbols, so saved events are updated even when this pass
  // will keep no cards.
  if (auto rechecked = run_stream_invalidation(state.app_db, symbol, trade_date, context); !rechecked) {
    return rechecked;
  }

  // 11. Only symbols the user still follows keep their cards.
  if (!flags.in_watchlist && !flags.observed && !held) return {};

  // 12, 13. Title and review.
  std::optional<std::string> title;
  // The instrument name is read only when a notification will need it; otherwise alerts carry no
  // title.
  if (flags.desktop_notifications && !cards.empty()) {
    auto instrument = market::instrument_or_default(state.market_db, symbol);
    if (!instrument) return fail(instrument.error());
    title = fmt::format("{} ({})", instrument->name, symbol.code());
  }
  // Being in the watchlist alone does not start a review.
  const bool auto_review = flags.auto_ai_review && (flags.observed || held);

  // 14, 15. Record in event-time order.
  std::stable_sort(cards.begin(), cards.end(),
                   [](const MonitorCard& a, const MonitorCard& b) { return card_time(a) < card_time(b); });
  // The sort is stable, so cards of the same time stay in the order they were added: structure,
  // plan, then defence.
  for (const MonitorCard& card : cards) {
    const base::DateTime at = card_time(card);
    const store::AlertDedupKey key{.symbol = symbol,
                                   .signal_key = card.dedup_key,
                                   .kind = std::string(alert_kind_text(card.kind)),
                                   .created_at = at};
    auto recorded = store::record_monitor_card(state.app_db, key, card.body);
    if (!recorded) return fail(recorded.error());
    // An empty result means no new event was recorded under this key, so no alert goes out and the
    // plan status is left alone.
    if (!*recorded) continue;
    const int64_t event_id = **recorded;
    // The new status refers to the event that caused it, so the card has to be recorded first to
    // have an id.
    if (card.kind == AlertKind::watch_hit || card.kind == AlertKind::watch_invalidated) {
      const auto status = card.kind == AlertKind::watch_hit ? protocol::EntryWatchStatus::opportunity_hit
                                                            : protocol::EntryWatchStatus::broken;
      if (auto set = store::set_entry_watch_status(state.app_db, symbol, status, event_id, at); !set) {
        return fail(set.error());
      }
    }
    alerts.push_back(AlertRecord{.symbol = symbol,
                                 .message = card_summary(card),
                                 .title = title,
                                 .event_id = event_id,
                                 .trade_date = trade_date,
                                 .auto_review = auto_review});
  }

  // 16. Cursors.
  if (flags.force) state.alert_bar_cursors[symbol] = latest;
  // Only this exit follows the cursor update. The earlier returns leave the cursor as it was, so
  // the next forced pass treats the same bars as new.
  return {};
}

}  // namespace strovant::agent
