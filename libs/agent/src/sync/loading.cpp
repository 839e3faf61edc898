/*
 * Brings the market data behind a stock view or a chart up to date and lists the core indices.
 * Both loaders record the symbol in the shared state, poll quotes when needed, sync history, and
 * then decide whether a failure matters given what can still be shown. The symbol must be recorded
 * before the poll, because the poll builds its request from the active stock and chart. The state
 * lock is released around polls and syncs, since poll_market takes it itself.
 */
#include "agent/sync/loading.hpp"

#include <array>
#include <future>

#include "agent/market_state.hpp"
#include "agent/monitor/tick.hpp"
#include "agent/sync/history.hpp"
#include "agent/sync/poll.hpp"
#include "base/invariant.hpp"
#include "market/session.hpp"

namespace strovant::agent {
namespace {

using protocol::Period;
using protocol::Symbol;

// Daily bars are synced for a weekly chart too, because the forming week is folded from them.
constexpr std::array<Period, 2> kWeeklyChart = {Period::day, Period::week};
constexpr std::array<Period, 1> kDailyChart = {Period::day};
constexpr std::array<Period, 4> kMinuteChart = {Period::day, Period::min30, Period::min5, Period::min1};
constexpr std::array<Period, 5> kStockPeriods = {Period::week, Period::day, Period::min30, Period::min5,
                                                 Period::min1};
constexpr std::array<Period, 2> kBenchmarkPeriods = {Period::day, Period::min30};

constexpr CoreIndexName kCoreIndexNames[] = {
    {"000001.SH", "上证指数"}, {"399001.SZ", "深证成指"}, {"399006.SZ", "创业板指"},
    {"000688.SH", "科创50"},   {"000300.SH", "沪深300"},  {"000905.SH", "中证500"},
};

// The day is final once the trade date's 15:00 bar is (15:01:05), by an anchored clock.
bool day_final(const AgentState& state) {
  // Without an anchor the stored time proves nothing, so the day counts as open. With a Friday
  // trade date, 15:00:30 that day is still too early, while any time on Saturday passes.
  if (!state.clock_anchor) return false;
  auto close = base::DateTime::from_hms(state.market_clock.latest_trade_date, 15, 0, 0);
  STROVANT_INVARIANT(close.has_value(), "valid session label");
  return state.market_clock.beijing_time >= market::bar_final_at(*close);
}

// Every period of the stock synchronised through the trade date, with no sync of it running now.
bool history_ready(AgentState& state, const Symbol& symbol) {
  for (Period p : kStockPeriods) {
    auto entry = state.history_sync_locks.find({symbol, p});
    if (!entry) return false;
    // Trying the lock instead of waiting keeps the caller, which holds the state lock, from
    // blocking on a running sync. A busy entry simply reads as not ready.
    auto mark = entry->try_lock();
    if (!mark) return false;
    const auto& through = (*mark)->synced_through;
    if (!through || through->date() < state.market_clock.latest_trade_date) return false;
  }
  return true;
}

// A failure the stock view can do without when the security still has a quote to show.
AgentResult<void> tolerated_without_quote(AgentRuntime& runtime, const Symbol& symbol, AgentError failure) {
  auto state = lock_state(runtime);
  auto quote = quote_or_daily_fallback(*state, symbol);
  // An error from the quote lookup replaces the original failure. When the lookup works but finds
  // nothing, the original failure is returned.
  if (!quote) return std::unexpected(AgentError(std::move(quote.error())));
  if (!*quote) return std::unexpected(std::move(failure));
  return {};
}

}  // namespace

// The spans point at constants with static storage, so callers may keep them. Any minute period
// gets the full minute set: asking for min5 also syncs day, min30 and min1.
std::span<const Period> chart_sync_periods(Period period) {
  switch (period) {
    case Period::week: return kWeeklyChart;
    case Period::day: return kDailyChart;
    default: return kMinuteChart;
  }
}

AgentResult<void> ensure_chart_market_data(AgentRuntime& runtime, const Symbol& symbol, Period period) {
  bool poll_needed = false;
  {
    auto state = lock_state(runtime);
    // Switching to another symbol forces a poll even if that symbol already has a live quote.
    poll_needed = !state->active_chart || *state->active_chart != symbol;
    state->active_chart = symbol;
    poll_needed = poll_needed || !state->live_quotes.contains(symbol);
  }
  // A failed poll is kept rather than returned, because history may still sync or cached bars may
  // be enough.
  std::optional<AgentError> poll_failure;
  if (poll_needed) {
    if (auto polled = poll_market(runtime, std::nullopt); !polled) poll_failure = std::move(polled.error());
    (void)sync_core_index_history(runtime);
  }

  const std::span<const Period> periods = chart_sync_periods(period);
  auto synced = sync_history_batch(runtime, symbol, periods);
  auto state = lock_state(runtime);
  // Without an anchored clock the syncs asked nothing: the poll's failure is the one to judge by.
  std::optional<AgentError> failure;
  if (!synced) {
    failure = std::move(synced.error());
  } else if (!state->clock_anchor && poll_failure) {
    failure = std::move(poll_failure);
  }
  if (!failure) return {};
  auto bars = load_bars(*state, symbol, periods, state->market_clock.latest_trade_date);
  if (!bars) return std::unexpected(std::move(bars.error()));
  // Only the requested period counts here. A min5 chart with cached daily bars but no min5 bars
  // still returns the failure.
  if (!bars->of(period).empty()) return {};
  return std::unexpected(std::move(*failure));
}

AgentResult<void> load_stock_market_data(AgentRuntime& runtime, const Symbol& symbol) {
  const Symbol benchmark = protocol::board_benchmark(symbol);
  bool quotes_ready = false;
  bool ready = false;
  {
    auto state = lock_state(runtime);
    state->active_stock = symbol;
    quotes_ready = state->live_quotes.contains(symbol) && state->live_quotes.contains(benchmark);
    // The quick path needs live quotes for both the stock and its benchmark, a final day and
    // complete history. It returns without a monitor tick or a broadcast.
    ready = quotes_ready && day_final(*state) && history_ready(*state, symbol);
  }
  if (ready) return {};

  if (!quotes_ready) {
    if (auto polled = poll_market(runtime, std::nullopt); !polled) {
      if (auto kept = tolerated_without_quote(runtime, symbol, std::move(polled.error())); !kept) return kept;
    }
    (void)sync_core_index_history(runtime);
  }

  // The benchmark syncs alongside the stock. The lambda borrows locals, so the future has to
  // finish before this function returns.
  auto bench = std::async(std::launch::async, [&runtime, &benchmark] {
    return sync_history_batch(runtime, benchmark, kBenchmarkPeriods);
  });
  auto own = sync_history_batch(runtime, symbol, kStockPeriods);
  (void)bench.get();
  if (!own) {
    // With a quote to show, a failed history sync does not stop the load, and the monitor tick
    // still runs.
    if (auto kept = tolerated_without_quote(runtime, symbol, std::move(own.error())); !kept) return kept;
  }

  if (auto ticked = run_monitor_tick(runtime, true); !ticked) return ticked;
  broadcast_state_changed(runtime, StateDomain::market);
  return {};
}

std::span<const CoreIndexName> core_index_names() { return kCoreIndexNames; }

store::StoreResult<std::vector<protocol::IndexSnapshot>> core_index_snapshots(AgentState& state) {
  std::vector<protocol::IndexSnapshot> out;
  for (const CoreIndexName& index : kCoreIndexNames) {
    auto symbol = protocol::parse_symbol(index.symbol);
    STROVANT_INVARIANT(symbol.has_value(), "core index");
    auto quote = quote_or_daily_fallback(state, *symbol);
    if (!quote) return std::unexpected(std::move(quote.error()));
    if (*quote) {
      out.push_back(protocol::IndexSnapshot{.instrument = (*quote)->instrument, .quote = std::move(*quote)});
    } else {
      // An index without a quote keeps its place under its fixed name, so a successful result has
      // one entry per listed index, in list order.
      out.push_back(protocol::IndexSnapshot{
          .instrument = protocol::instrument_from_symbol(*symbol, std::string(index.name)), .quote = std::nullopt});
    }
  }
  return out;
}

}  // namespace strovant::agent
