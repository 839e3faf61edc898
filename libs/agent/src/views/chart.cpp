/*
 * Reads everything a chart needs from the state and turns it into a payload. The work has two
 * stages: read_chart_inputs runs under the state lock and copies bars, the forming bar and the
 * quote into ChartInputs, then build_chart_payload analyses that copy without touching the state.
 * Forming bars are adjusted with the symbol's factors before they join the inputs. A weekly
 * forming bar is folded from daily ones, while other periods take theirs from forming_bar_for.
 */
#include "agent/views/chart.hpp"

#include <limits>

#include "agent/market_state.hpp"
#include "agent/sync/history.hpp"
#include "chan/chart_structure.hpp"
#include "chan/nest_state.hpp"
#include "chan/reading_scope.hpp"
#include "market/bars.hpp"
#include "market/session.hpp"
#include "store/market_cache.hpp"

namespace strovant::agent {
namespace {

using protocol::Period;
using protocol::RawBar;

int64_t saturating_add(int64_t a, int64_t b) {
  int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) {
    // Addition overflows only when both operands have the same sign, so the sign of b alone tells
    // which limit was passed.
    return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  }
  return sum;
}

// The week's daily bars so far, with today's forming one, folded; none once the week's bar is final or
// cached.
AgentResult<std::optional<RawBar>> forming_weekly_bar(AgentState& state, const protocol::Symbol& symbol,
                                                      std::span<const RawBar> weekly,
                                                      std::span<const store::AdjFactor> factors) {
  const protocol::MarketClock& clock = state.market_clock;
  if (market::latest_final_label(clock, Period::week)) return std::nullopt;
  const base::Date monday = market::week_start(clock.latest_trade_date);
  if (!weekly.empty() && market::week_start(weekly.back().dt.date()) == monday) return std::nullopt;

  // The cached range ends at the last final day, or the day before the trade date if none is
  // final. On an unfinished Wednesday that reads Monday and Tuesday. On an unfinished Monday the
  // end falls before the week starts, so the cache read is skipped.
  std::optional<base::Date> end;
  if (auto final_day = market::latest_final_label(clock, Period::day)) {
    end = final_day->date();
  } else {
    end = clock.latest_trade_date.pred();
  }
  std::vector<RawBar> run;
  if (end && *end >= monday) {
    auto daily = store::load_daily_bars(state.market_db, symbol, Period::day, monday, *end);
    if (!daily) return std::unexpected(AgentError(std::move(daily.error())));
    run = std::move(*daily);
  }
  if (auto today = forming_bar_for(state, symbol, Period::day)) run.push_back(std::move(*today));
  // The days are adjusted before they are folded, because the high and low are compared across
  // days and need prices on one scale.
  auto adjusted = market::adjust_bars(run, factors);
  if (!adjusted) return std::unexpected(AgentError(std::move(adjusted.error())));
  return merge_bar_run(*adjusted);
}

}  // namespace

// Tells whether at least one bar is cached up to the period's cutoff. It does not check that the
// history is complete.
AgentResult<bool> chart_cached_until(AgentRuntime& runtime, const protocol::Symbol& symbol, Period period) {
  auto state = lock_state(runtime);
  const base::DateTime bound = history_cutoff(state->market_clock, period);
  auto found = store::latest_cached_bar_time(state->market_db, symbol, period, bound);
  if (!found) return std::unexpected(AgentError(std::move(found.error())));
  return found->has_value();
}

AgentResult<ChartInputs> read_chart_inputs(AgentState& state, const protocol::Symbol& symbol, Period period) {
  ChartInputs inputs{.symbol = symbol, .period = period};
  auto bars = load_bars(state, symbol, protocol::kPeriods, state.market_clock.latest_trade_date);
  if (!bars) return std::unexpected(std::move(bars.error()));
  inputs.bars = std::move(*bars);
  auto factors = store::load_adj_factors(state.market_db, symbol);
  if (!factors) return std::unexpected(AgentError(std::move(factors.error())));
  // This is a reference into the inputs, so clearing it below also removes the bars from what the
  // chart is built from.
  std::vector<RawBar>& listed = inputs.bars.of(period);

  if (period == Period::week) {
    auto weekly = forming_weekly_bar(state, symbol, listed, *factors);
    if (!weekly) return std::unexpected(std::move(weekly.error()));
    inputs.forming = std::move(*weekly);
  } else if (auto live = forming_bar_for(state, symbol, period); live && (listed.empty() || live->dt > listed.back().dt)) {
    // A live bar gets here only if it is later than the last listed one, so a cached bar is not
    // drawn twice.
    auto adjusted = market::adjust_bars(std::span<const RawBar>(&*live, 1), *factors);
    if (!adjusted) return std::unexpected(AgentError(std::move(adjusted.error())));
    if (!adjusted->empty()) inputs.forming = std::move(adjusted->back());
  }

  // A forming minute bar beyond missing bars would be drawn joined to stale ones: show it alone.
  if (inputs.forming && protocol::is_minute_period(period) && !listed.empty()) {
    const base::DateTime last = listed.back().dt;
    // The gap check is given the trading days between the two bars along with their times.
    auto days = store::trading_days_between(state.market_db, last.date(), inputs.forming->dt.date());
    if (!days) return std::unexpected(AgentError(std::move(days.error())));
    if (market::minute_gap_between(period, last, inputs.forming->dt, *days)) listed.clear();
  }

  auto quote = quote_or_daily_fallback(state, symbol);
  if (!quote) return std::unexpected(AgentError(std::move(quote.error())));
  inputs.quote = std::move(*quote);
  return inputs;
}

protocol::ChartPayload build_chart_payload(const ChartInputs& inputs) {
  // The markers, the nest signals and the nest strip read the same levels again: each is converted once
  // and analysed once.
  const chan::ReadingScope scope;
  const chan::EngineLevels levels(inputs.symbol, inputs.bars);
  const std::optional<chan::LevelNestSignals> nest = chan::nest_signals_for_level(inputs.symbol, inputs.period, levels);
  // The pointer refers to the local optional, which must outlive both builders below.
  const chan::LevelNestSignals* nest_ptr = nest ? &*nest : nullptr;
  protocol::ChartPayload chart = chan::build_chart_structure(
      inputs.symbol, inputs.period, inputs.bars.of(inputs.period), inputs.forming ? &*inputs.forming : nullptr,
      nest_ptr, levels.of(inputs.period));
  // The overlay reads the finished chart structure, so it has to come after it.
  chart.nest = chan::build_nest_overlay(inputs.symbol, inputs.period, levels, chart, nest_ptr);
  chart.quote = inputs.quote;
  return chart;
}

AgentResult<protocol::ChartPayload> chart_payload(AgentRuntime& runtime, const protocol::Symbol& symbol,
                                                  Period period) {
  // The lambda limits the lock to the reading. The analysis that follows works on owned data, and
  // other threads can use the state meanwhile.
  AgentResult<ChartInputs> inputs = [&] {
    auto state = lock_state(runtime);
    return read_chart_inputs(*state, symbol, period);
  }();
  if (!inputs) return std::unexpected(std::move(inputs.error()));
  return build_chart_payload(*inputs);
}

// Folds bars into one weekly bar and gives nothing for an empty run. The bars must be in time
// order, because the open comes from the first and the label and close from the last.
std::optional<RawBar> merge_bar_run(std::span<const RawBar> bars) {
  if (bars.empty()) return std::nullopt;
  RawBar out = bars.front();
  out.period = Period::week;
  out.dt = bars.back().dt;
  out.close_scaled = bars.back().close_scaled;
  // The copy of the first bar brought its volume along, and the loop adds that bar again, so the
  // total restarts at zero.
  out.volume_shares = 0;
  std::optional<int64_t> amount = 0;
  for (const RawBar& bar : bars) {
    out.high_scaled = std::max(out.high_scaled, bar.high_scaled);
    out.low_scaled = std::min(out.low_scaled, bar.low_scaled);
    out.volume_shares = saturating_add(out.volume_shares, bar.volume_shares);
    // One bar without an amount leaves the whole week without one, since a partial sum would
    // understate it. Amounts of 100, none and 300 give none, not 400.
    if (amount && bar.amount_cents) {
      amount = saturating_add(*amount, *bar.amount_cents);
    } else {
      amount.reset();
    }
  }
  out.amount_cents = amount;
  return out;
}

}  // namespace strovant::agent
