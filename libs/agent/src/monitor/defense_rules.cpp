/*
 * Turns quotes, bars and buy signals into alert cards for two cases: the stop and target of a
 * position, and an entry plan waiting for its signal. accepted_quote filters raw quotes and
 * quote_is_fresh adds an age test on top. position_defense settles the two price lines and
 * defense_cards compares a fresh price with them, while evaluate_entry_plan tests for a broken
 * plan before it looks for a hit. Nothing is remembered here between calls: each card carries a
 * deduplication key built from what makes it distinct.
 */
#include "agent/monitor/defense_rules.hpp"

#include <array>

#include <fmt/format.h>

#include "agent/market_state.hpp"
#include "agent/runtime.hpp"
#include "chan/entry_confirm.hpp"
#include "chan/level_chains.hpp"
#include "chan/structure_cards.hpp"
#include "protocol/decimal.hpp"

namespace strovant::agent {

using protocol::Period;
using protocol::Quote;

namespace {

constexpr int64_t kSecond = base::DateTime::kNanosPerSecond;
// Nanoseconds since midnight, the unit of nanos_of_day(), so the two compare directly; hms(9, 30,
// 0) is 34,200 seconds times kSecond.
constexpr int64_t hms(int64_t h, int64_t m, int64_t s) { return ((h * 60 + m) * 60 + s) * kSecond; }

constexpr int64_t kFreshSeconds = 20;

store::DefenseEvent defense_event(Period period, std::string signal_key, protocol::DefenseAlertKind kind,
                                  const base::DateTime& at, int64_t line, int64_t last, std::string summary) {
  return store::DefenseEvent{.period = period,
                             .alert = protocol::DefenseAlert{.signal_key = std::move(signal_key),
                                                             .kind = kind,
                                                             .triggered_at = at,
                                                             .line_price_scaled = line,
                                                             .last_price_scaled = last},
                             .summary = std::move(summary)};
}

// The signal key is the kind text, a slash and the deduplication key, so equal keys of two kinds
// stay distinct. It must be formatted first, because dedup_key is moved into the card right after.
MonitorCard defense_card(AlertKind kind, std::string dedup_key, Period period, protocol::DefenseAlertKind alert,
                         const base::DateTime& at, int64_t line, int64_t last, std::string summary) {
  std::string signal_key = fmt::format("{}/{}", alert_kind_text(kind), dedup_key);
  return MonitorCard{.dedup_key = std::move(dedup_key),
                     .kind = kind,
                     .body = defense_event(period, std::move(signal_key), alert, at, line, last, std::move(summary))};
}

}  // namespace

// Passes the quote through unchanged or returns nothing. It must belong to trade_date, lie between
// 9:30:00 and 15:00:00 with both ends included, have a positive price, not be suspended and not be
// later than market_time. A quote stamped in the midday break is still accepted here;
// quote_is_fresh is the one that leaves the break out.
std::optional<Quote> accepted_quote(const std::optional<Quote>& quote, base::Date trade_date,
                                    const base::DateTime& market_time) {
  if (!quote) return std::nullopt;
  const base::DateTime& at = quote->exchange_at;
  const int64_t tod = at.nanos_of_day();
  if (at.date() != trade_date) return std::nullopt;
  if (tod < hms(9, 30, 0) || tod > hms(15, 0, 0)) return std::nullopt;
  if (quote->last_scaled <= 0 || quote->suspended) return std::nullopt;
  if (at > market_time) return std::nullopt;
  return quote;
}

// The age limit is inclusive: with market_time 10:00:20 a quote of 10:00:00 is fresh, one of
// 9:59:59 is not. A quote later than market_time has a negative age, which this test does not
// filter; accepted_quote does.
bool quote_is_fresh(const Quote& quote, const base::DateTime& market_time) {
  const int64_t tod = quote.exchange_at.nanos_of_day();
  // 11:30:00 itself counts but 14:57:00 does not, so a quote from 14:57:00 on can be accepted yet
  // is not fresh, and raises no stop or target card.
  const bool continuous =
      (tod >= hms(9, 30, 0) && tod <= hms(11, 30, 0)) || (tod >= hms(13, 0, 0) && tod < hms(14, 57, 0));
  return continuous && market_time.nanos_since(quote.exchange_at) <= kFreshSeconds * kSecond;
}

std::string_view primary_signal_label(protocol::PrimarySignal signal) {
  // The enum value is used directly as the index, so the labels must stay in enumerator order and
  // a new enumerator needs its own entry here.
  static constexpr std::array<std::string_view, 5> kLabels = {"一买", "二买", "类二买", "三买", "任意买点"};
  return kLabels[static_cast<size_t>(signal)];
}

// The key holds the quote's date, the opening fill and the stop, so a moved stop, another fill or
// another day gives a new key, while repeated ticks below the same stop on one day share one. Fill
// 7 with stop 1025 ends in "/7/1025"; a missing fill id is written as 0.
MonitorCard stop_card(const Quote& quote, std::optional<int64_t> opening_fill_id, int64_t stop, Period period) {
  std::string key = fmt::format("{}/{}/{}", quote.exchange_at.date().to_string(), opening_fill_id.value_or(0), stop);
  return defense_card(AlertKind::stop, std::move(key), period, protocol::DefenseAlertKind::stop_broken,
                      quote.exchange_at, stop, quote.last_scaled,
                      fmt::format("跌破防守位 {}", protocol::format_scaled_price(stop, quote.instrument.price_scale)));
}

// Unlike the stop key, this one has no date: the same target for the same fill keeps one key
// across days.
MonitorCard target_card(const Quote& quote, std::optional<int64_t> opening_fill_id, int64_t target, Period period) {
  std::string key = fmt::format("{}/{}", opening_fill_id.value_or(0), target);
  return defense_card(AlertKind::target, std::move(key), period, protocol::DefenseAlertKind::target_reached,
                      quote.exchange_at, target, quote.last_scaled,
                      fmt::format("到达目标价 {}", protocol::format_scaled_price(target, quote.instrument.price_scale)));
}

// The key joins the plan's update time and the signal's time, so saving the plan again or meeting
// a later signal gives a new card. The line price is the signal's anchor, or the plan's
// invalidation price when the signal has no anchor.
MonitorCard entry_hit_card(const protocol::EntryWatchPlan& plan, const chan::NestSignal& hit, int64_t current_price) {
  const protocol::EntryWatchDraft& draft = plan.draft;
  std::string key = fmt::format("{}/hit/{}", plan.updated_at.to_iso_seconds(), hit.at.to_iso_seconds());
  std::string summary =
      draft.nest_period
          ? fmt::format("入场机会到位 · {} {}叠加{}买点确认", protocol::period_text(draft.primary_period),
                        primary_signal_label(draft.primary_signal), protocol::period_text(*draft.nest_period))
          : fmt::format("入场机会到位 · {} {}确认", protocol::period_text(draft.primary_period),
                        primary_signal_label(draft.primary_signal));
  return defense_card(AlertKind::watch_hit, std::move(key), draft.primary_period,
                      protocol::DefenseAlertKind::observation_reached, hit.at,
                      hit.anchor_price_scaled.value_or(draft.invalidation_price_scaled), current_price,
                      std::move(summary));
}

// The key leaves out the time and price of the break, so a quote and a later bar that break the
// same plan revision at the same floor produce the same key.
MonitorCard entry_break_card(const protocol::EntryWatchPlan& plan, const base::DateTime& at, int64_t price) {
  const protocol::EntryWatchDraft& draft = plan.draft;
  const int64_t floor = draft.invalidation_price_scaled;
  std::string key = fmt::format("{}/broken/{}", plan.updated_at.to_iso_seconds(), floor);
  // No quote is passed in, so the price scale comes from the symbol type: a floor of 1025 reads as
  // 1.025 for an ETF and 10.25 otherwise.
  const uint64_t scale = protocol::symbol_is_etf(draft.symbol) ? 1000 : 100;
  return defense_card(AlertKind::watch_invalidated, std::move(key), draft.primary_period,
                      protocol::DefenseAlertKind::watch_invalidated, at, floor, price,
                      fmt::format("入场计划已破坏 · 跌破失效位 {}", protocol::format_scaled_price(floor, scale)));
}

// Prices written in the plan are used as they stand. The lines are derived from bars only when the
// plan has no stop, its basis is centre_zg and there is an accepted quote. Without that quote the
// stop stays empty, and a target in the plan can still make the defence active. A failure to load
// bars is returned as an error, not as an inactive defence.
AgentResult<PositionDefense> position_defense(AgentState& state, const protocol::Symbol& symbol,
                                              const std::optional<protocol::MonitorPlan>& plan,
                                              const Quote* accepted, base::Date trade_date) {
  if (!plan) return PositionDefense{};
  std::optional<int64_t> stop = plan->stop_price_scaled;
  std::optional<int64_t> target = plan->target_price_scaled;
  if (!stop && plan->stop_basis == protocol::StopBasis::centre_zg && accepted != nullptr) {
    const std::array<Period, 1> periods = {plan->period};
    auto bars = load_bars(state, symbol, periods, trade_date);
    if (!bars) return std::unexpected(std::move(bars.error()));
    const market::LevelBars no_bars;
    const chan::BenchmarkContext benchmark = chan::benchmark_context(symbol, nullptr, no_bars);
    const std::optional<protocol::DefenseView> view = chan::evaluate_plan_anchors(
        chan::HoldingCardContext{.quote = *accepted, .bars = *bars, .benchmark = benchmark, .plan = plan});
    // From here both lines come from the evaluated view, target included; without a view the whole
    // defence is inactive.
    if (!view) return PositionDefense{};
    stop = view->stop_price_scaled;
    target = view->target_price_scaled;
  }
  return PositionDefense{.active = stop.has_value() || target.has_value(), .stop = stop, .target = target};
}

// Touching a line is enough: with a stop of 1000, a last price of 1000 already gives a card. The
// two tests are independent, and the stop card comes first when both hold. A null quote or an
// inactive defence gives an empty list.
std::vector<MonitorCard> defense_cards(const PositionDefense& defense, const Quote* fresh,
                                       std::optional<int64_t> opening_fill_id, Period period) {
  std::vector<MonitorCard> out;
  if (fresh == nullptr || !defense.active) return out;
  if (defense.stop && fresh->last_scaled <= *defense.stop) {
    out.push_back(stop_card(*fresh, opening_fill_id, *defense.stop, period));
  }
  if (defense.target && fresh->last_scaled >= *defense.target) {
    out.push_back(target_card(*fresh, opening_fill_id, *defense.target, period));
  }
  return out;
}

namespace {

bool signal_fits_primary(const chan::NestSignal& signal, protocol::PrimarySignal primary) {
  using protocol::PrimarySignal;
  using protocol::SignalKind;
  switch (primary) {
    case PrimarySignal::b1: return signal.kind == SignalKind::b1;
    case PrimarySignal::b2: return signal.kind == SignalKind::b2;
    case PrimarySignal::l2b: return signal.kind == SignalKind::l2b;
    case PrimarySignal::b3: return signal.kind == SignalKind::b3;
    case PrimarySignal::any_buy: return protocol::is_buy(signal.kind);
  }
  return false;
}

}  // namespace

// Returns at most one card, and a break wins over a hit found in the same call. Everything is
// measured against plan.updated_at with a strict comparison, so quotes, bars and signals from that
// moment or earlier cannot settle the plan.
EntryPlanOutcome evaluate_entry_plan(const protocol::Symbol& symbol, const protocol::EntryWatchPlan& plan,
                                     const Quote* accepted, const Quote* fresh, const market::LevelBars& bars,
                                     bool bars_loaded, std::span<const chan::NestSignal> buys) {
  const protocol::EntryWatchDraft& draft = plan.draft;
  const int64_t floor = draft.invalidation_price_scaled;

  // Current price for the hit card: the accepted quote, else the last daily close, else 0 when
  // neither is available.
  int64_t current = 0;
  if (accepted != nullptr) {
    current = accepted->last_scaled;
  } else if (bars_loaded && !bars.of(Period::day).empty()) {
    current = bars.of(Period::day).back().close_scaled;
  }

  // Break: by a fresh quote after the activation, else by the last bar of the nest (or primary) period.
  if (fresh != nullptr && fresh->exchange_at > plan.updated_at && fresh->last_scaled < floor) {
    return {.card = entry_break_card(plan, fresh->exchange_at, fresh->last_scaled)};
  }
  const std::vector<protocol::RawBar>* level = nullptr;
  if (draft.nest_period && !bars.of(*draft.nest_period).empty()) level = &bars.of(*draft.nest_period);
  // Falls back to the primary period when there is no nest period or it has no bars.
  if (level == nullptr) level = &bars.of(draft.primary_period);
  if (!level->empty()) {
    const protocol::RawBar& last = level->back();
    // This runs even when a fresh quote is at or above the floor. With floor 1000, a fresh price
    // of 1005 and a last bar after the update that closed at 998, the plan is still broken. A
    // close equal to the floor does not break it.
    if (last.dt > plan.updated_at && last.close_scaled < floor) {
      return {.card = entry_break_card(plan, last.dt, last.close_scaled)};
    }
  }

  // Hit.
  const chan::NestSignal* hit = nullptr;
  if (draft.nest_period) {
    for (const chan::NestSignal& s : buys) {
      if (s.level == *draft.nest_period && s.at > plan.updated_at) {
        // The confirmation takes the plan's primary signal and the bars, not the nest signal
        // itself, so further signals would get the same answer. That is why the loop stops at the
        // first one in range, confirmed or not.
        if (chan::entry_signal_confirmed(symbol, draft.primary_period, draft.primary_signal,
                                         chan::level_bar_records(bars))) {
          hit = &s;
        }
        break;
      }
    }
  } else {
    for (const chan::NestSignal& s : buys) {
      // Without a nest period the first fitting signal in the order of buys is the hit, and no
      // second confirmation is asked for.
      if (s.level == draft.primary_period && signal_fits_primary(s, draft.primary_signal) && s.at > plan.updated_at) {
        hit = &s;
        break;
      }
    }
  }
  if (hit == nullptr) return {};
  return {.card = entry_hit_card(plan, *hit, current), .hit_signal_key = hit->key};
}

}  // namespace strovant::agent
