/*
 * Keeps the selection index up to date: it settles the stock universe, brings bar history up to
 * date, computes buy-point features and stores them. A start request marks the state as syncing
 * and hands the run to a background thread. The run either refreshes the stored universe or
 * discovers a new one, then indexes its rows chunk by chunk. Network calls and analysis happen
 * outside the state lock, which is taken briefly for database work and progress. Each progress
 * change is written to the state first and broadcast after the lock is released.
 */
#include "agent/selection/sync.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <exception>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "agent/clock.hpp"
#include "agent/market_state.hpp"
#include "agent/sync/history.hpp"
#include "agent/sync/poll.hpp"
#include "base/text.hpp"
#include "chan/level_chains.hpp"
#include "chan/scans.hpp"
#include "market/bars.hpp"
#include "market/quote.hpp"
#include "market/session.hpp"
#include "runtime/blocking_pool.hpp"
#include "runtime/task_group.hpp"
#include "store/market_cache.hpp"
#include "store/settings.hpp"

namespace strovant::agent {

using protocol::Board;
using protocol::Exchange;
using protocol::Period;
using protocol::Quote;
using protocol::Symbol;

namespace {

constexpr std::string_view kPhaseDiscovering = "discovering";
constexpr std::string_view kPhaseD1 = "syncing_d1";
constexpr std::string_view kPhaseM30 = "syncing_m30";
constexpr std::string_view kPhaseIndexing = "indexing";

// Only the first count prefixes of a board are read, since the array has a fixed size of four and
// some boards have fewer.
struct ProbeBoard {
  Exchange exchange;
  std::array<std::string_view, 4> prefixes;
  std::size_t count;
};
constexpr std::array<ProbeBoard, 4> kProbeBoards = {{
    {Exchange::SH, {"600", "601", "603", "605"}, 4},  // sh_main
    {Exchange::SZ, {"000", "001", "002", "003"}, 4},  // sz_main
    {Exchange::SZ, {"300", "301", "302", ""}, 3},     // chinext
    {Exchange::SH, {"688", "689", "", ""}, 2},        // star
}};

// A special-treatment name: after leading white space and any '*', "ST" in either case.
bool special_treatment_name(std::string_view name) {
  std::string_view rest = base::trim_start(name);
  while (!rest.empty() && rest.front() == '*') rest.remove_prefix(1);
  // Both characters are read below, so a shorter remainder such as a lone "S" must stop here.
  if (rest.size() < 2) return false;
  return (rest[0] == 'S' || rest[0] == 's') && (rest[1] == 'T' || rest[1] == 't');
}

store::UniverseRow universe_row_from_quote(const Quote& quote) {
  return store::UniverseRow{.symbol = quote.instrument.symbol,
                            .name = quote.instrument.name,
                            .price_scale = quote.instrument.price_scale,
                            .last_scaled = quote.last_scaled,
                            .previous_close_scaled = quote.previous_close_scaled,
                            .amount_cents = quote.amount_cents,
                            .float_market_value_cents = quote.float_market_value_cents,
                            .exchange_at = quote.exchange_at};
}

// The single instance is created on first use and shared by all callers. Access is not locked, so
// replacements belong before a sync starts.
SelectionSyncSeams& selection_sync_seams() {
  static SelectionSyncSeams seams;
  return seams;
}

// The text of the exception being handled.
std::string current_exception_text() {
  // The bare throw rethrows the active exception to find its type. Calling this outside a catch
  // block would end the program.
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown failure";
  }
}

// One stock's history sync; an exception that escapes it is that stock's failure, as a returned error is.
std::optional<std::string> sync_one_stock(AgentRuntime& runtime, const Symbol& symbol, std::span<const Period> periods) {
  try {
    // An empty seam means the real history sync runs.
    const auto& seam = selection_sync_seams().sync_history;
    auto synced = seam ? seam(runtime, symbol, periods) : sync_history_batch(runtime, symbol, periods);
    if (!synced) return agent_error_display(synced.error());
    return std::nullopt;
  } catch (...) {
    return current_exception_text();
  }
}

// Runs `sync_history_batch` on one period for every symbol, at most 12 at a time, counting completions
// (failed or not) and announcing every 50th and the last.
void sync_symbols_with_progress(AgentRuntime& runtime, runtime::BlockingPool& pool, std::span<const Symbol> symbols,
                                Period period, std::string_view phase, std::string_view what, uint64_t done,
                                uint64_t total) {
  // Guards the shared counter and keeps progress announcements in counting order, since workers
  // finish in any order.
  std::mutex count_mutex;
  runtime::TaskGroup group(&pool, kSelectionSyncInFlight);
  for (const Symbol& symbol : symbols) {
    // The symbol is copied into the task, while the other names refer to this function's locals
    // and parameters. They stay valid because the function does not return before group.wait().
    group.spawn([&, symbol] {
      const std::array<Period, 1> periods = {period};
      const std::optional<std::string> failure = sync_one_stock(runtime, symbol, periods);
      std::lock_guard lock(count_mutex);
      if (failure) {
        fmt::print(stderr, "Strovant selection {} sync {}: {}\n", what, protocol::symbol_to_string(symbol), *failure);
      }
      ++done;
      // With a step of 50, a start at 180 and a total of 310, announcements come at 200, 250, 300
      // and 310.
      if (done % kSelectionProgressStep == 0 || done == total) set_selection_progress(runtime, phase, done, total);
    });
  }
  group.wait();
}

// Every caller holds the state lock, so the observer should be brief and must not try to take that
// lock again.
void observe_selection_progress(AgentState& state) {
  if (state.selection_progress_observer) state.selection_progress_observer(state.selection);
}

struct UniverseOutcome {
  std::vector<store::UniverseRow> rows;
  // Tells index_universe whether to recompute only the min30 features or those of week and day as
  // well.
  bool reused = false;
};

AgentResult<void> store_fetched_instruments(AgentRuntime& runtime, std::span<const Quote> quotes) {
  auto state = lock_state(runtime);
  return upsert_instruments_from_quotes(*state, quotes);
}

AgentResult<void> replace_universe(AgentRuntime& runtime, std::span<const store::UniverseRow> rows) {
  auto state = lock_state(runtime);
  auto replaced = store::replace_selection_universe(state->market_db, rows);
  if (!replaced) return std::unexpected(AgentError(replaced.error()));
  return {};
}

// Refreshes prices in the stored universe without adding, removing or reordering rows, and without
// applying the universe filters again. The quotes are fetched before any lock is taken. A failed
// fetch or write ends the run with an error.
AgentResult<UniverseOutcome> reuse_universe_rows(AgentRuntime& runtime, std::vector<store::UniverseRow> stored) {
  std::vector<Symbol> symbols;
  symbols.reserve(stored.size());
  for (const auto& row : stored) symbols.push_back(row.symbol);
  auto fetched = market::fetch_quotes(runtime.market_client, symbols);
  if (!fetched) return std::unexpected(AgentError(fetched.error()));
  std::map<Symbol, Quote> by_symbol;
  for (const Quote& quote : *fetched) by_symbol.insert_or_assign(quote.instrument.symbol, quote);
  if (auto stored_ok = store_fetched_instruments(runtime, *fetched); !stored_ok) {
    return std::unexpected(stored_ok.error());
  }
  for (auto& row : stored) {
    auto it = by_symbol.find(row.symbol);
    if (it == by_symbol.end()) continue;
    // A suspended stock or one without a positive price keeps its whole stored row, so the last
    // good values survive.
    if (it->second.last_scaled > 0 && !it->second.suspended) row = universe_row_from_quote(it->second);
    by_symbol.erase(it);
  }
  if (auto replaced = replace_universe(runtime, stored); !replaced) return std::unexpected(replaced.error());
  return UniverseOutcome{.rows = std::move(stored), .reused = true};
}

// Builds the universe from scratch in two passes. Quotes alone first narrow the probed codes, then
// daily history decides which of the remaining stocks stay. This order limits history downloads to
// stocks that could still qualify.
AgentResult<UniverseOutcome> discover_universe(AgentRuntime& runtime, runtime::BlockingPool& pool,
                                               const protocol::MarketClock& clock,
                                               std::span<const Board> enabled) {
  // The total is still unknown, so both counts are reported as zero.
  set_selection_progress(runtime, kPhaseDiscovering, 0, 0);
  const std::vector<Symbol> candidates = selection_probe_symbols();
  auto fetched = market::fetch_quotes(runtime.market_client, candidates);
  if (!fetched) return std::unexpected(AgentError(fetched.error()));

  std::vector<Quote> kept;
  for (Quote& quote : *fetched) {
    const Symbol& symbol = quote.instrument.symbol;
    if (!market::is_live_stock_quote(quote, clock)) continue;
    if (protocol::symbol_is_etf(symbol) || !board_enabled(enabled, symbol)) continue;
    // The same quote checks run again inside passes_universe_filter; doing them here spares
    // rejected stocks a history sync.
    if (!passes_quote_filter(kUniverseFilter, quote, clock)) continue;
    kept.push_back(std::move(quote));
  }
  const uint64_t n = kept.size();
  if (auto stored_ok = store_fetched_instruments(runtime, kept); !stored_ok) return std::unexpected(stored_ok.error());

  // Daily history of the kept quotes: after the close the day's bar is made from the quote; a stock whose
  // cache is not current is synchronised.
  set_selection_progress(runtime, kPhaseD1, 0, n);
  const bool daily_final = market::is_daily_bar_final(clock);
  std::vector<protocol::RawBar> quote_bars;
  std::vector<Symbol> to_sync;
  // The lock is released after each chunk so that other work on the state is not held up for the
  // whole list.
  for (std::size_t begin = 0; begin < kept.size(); begin += kSelectionChunk) {
    {
      auto state = lock_state(runtime);
      auto prev_day = store::previous_trading_day(state->market_db, clock.latest_trade_date);
      // A failed lookup and a missing earlier trading day both become an empty value.
      std::optional<base::Date> prev = prev_day ? *prev_day : std::nullopt;
      for (std::size_t i = begin; i < std::min(kept.size(), begin + kSelectionChunk); ++i) {
        const Quote& quote = kept[i];
        if (daily_final) {
          auto bar = market::daily_bar_from_quote(state->market_db, quote, clock, prev);
          if (bar && *bar) {
            quote_bars.push_back(std::move(**bar));
            // A stock with a finished bar from its quote skips the download. If no bar could be
            // made, the cache check below decides.
            continue;
          }
        }
        if (market::daily_history_current(state->market_db, quote.instrument.symbol, clock)) continue;
        to_sync.push_back(quote.instrument.symbol);
      }
    }
    std::this_thread::yield();
  }
  // These bars must be stored before the second pass, which reads the daily history back from the
  // database.
  if (!quote_bars.empty()) {
    auto state = lock_state(runtime);
    auto inserted = store::insert_daily_bars(state->market_db, quote_bars);
    if (!inserted) return std::unexpected(AgentError(inserted.error()));
  }
  // Stocks that need no download count as finished: with 300 kept and 120 to synchronise, progress
  // starts at 180.
  const uint64_t done = n > to_sync.size() ? n - to_sync.size() : 0;
  set_selection_progress(runtime, kPhaseD1, done, n);
  sync_symbols_with_progress(runtime, pool, to_sync, Period::day, kPhaseD1, "1d", done, n);

  // The universe filter on the cached daily history.
  std::vector<store::UniverseRow> rows;
  for (std::size_t begin = 0; begin < kept.size(); begin += kSelectionChunk) {
    {
      auto state = lock_state(runtime);
      for (std::size_t i = begin; i < std::min(kept.size(), begin + kSelectionChunk); ++i) {
        const Quote& quote = kept[i];
        // No start date is given because the filter measures age from the earliest bar as well as
        // turnover from the latest ones.
        auto daily = store::load_daily_bars(state->market_db, quote.instrument.symbol, Period::day, std::nullopt,
                                            clock.latest_trade_date);
        // A stock whose history cannot be read is left out of the universe; the run goes on.
        if (!daily) continue;
        if (passes_universe_filter(kUniverseFilter, quote, *daily, clock)) rows.push_back(universe_row_from_quote(quote));
      }
    }
    std::this_thread::yield();
  }
  std::stable_sort(rows.begin(), rows.end(), [](const store::UniverseRow& a, const store::UniverseRow& b) {
    // Highest turnover comes first, and equal turnover is ordered by code, so the result does not
    // depend on the order of the quotes.
    if (a.amount_cents != b.amount_cents) return a.amount_cents > b.amount_cents;
    return a.symbol.code() < b.symbol.code();
  });
  // The stored universe is replaced only here, so an error in an earlier step leaves the previous
  // one in place.
  if (auto replaced = replace_universe(runtime, rows); !replaced) return std::unexpected(replaced.error());
  return UniverseOutcome{.rows = std::move(rows), .reused = false};
}

// The feature entries of one chunk, in input order. The pure computation is split into slices that run side
// by side on the pool; the next chunk still waits for this one. When any slice throws, the chunk yields no
// entries, so every stock of it keeps its stored features, and the line names the chunk.
std::vector<store::SelectionFeatureGroup> index_chunk(runtime::BlockingPool& pool,
                                                      std::vector<SelectionIndexInput> inputs,
                                                      std::span<const Period> periods,
                                                      const protocol::MarketClock& clock,
                                                      const base::DateTime& as_of, std::size_t chunk_number) {
  if (inputs.empty()) return {};
  // Each job holds a share of the inputs, so they live as long as the last job that reads them.
  const auto shared = std::make_shared<const std::vector<SelectionIndexInput>>(std::move(inputs));
  const std::size_t slices = std::max<std::size_t>(1, std::min(pool.thread_count(), shared->size()));
  // Rounds up so that no input is left over. Ten inputs on four threads give slices of 3, 3, 3 and
  // 1; five inputs give 2, 2 and 1, which is one job fewer than threads.
  const std::size_t per_slice = (shared->size() + slices - 1) / slices;
  std::vector<std::future<std::vector<store::SelectionFeatureGroup>>> jobs;
  std::vector<store::SelectionFeatureGroup> groups;
  try {
    for (std::size_t begin = 0; begin < shared->size(); begin += per_slice) {
      const std::size_t count = std::min(per_slice, shared->size() - begin);
      // The periods are captured as a view, not as a copy of the list. The arrays behind it are
      // static in index_universe, so they outlast the jobs.
      auto job = pool.submit([shared, begin, count, periods, clock, as_of] {
        return index_selection_features(std::span(*shared).subspan(begin, count), periods, clock, as_of);
      });
      // Throwing leads to the handler below, which also waits for the jobs already submitted.
      if (!job) throw std::runtime_error("blocking pool closed");
      jobs.push_back(std::move(*job));
    }
    for (auto& job : jobs) {
      // Results are taken in submission order, whichever slice finishes first, and this keeps the
      // input order. A slice's exception is rethrown here.
      auto part = job.get();
      groups.insert(groups.end(), std::make_move_iterator(part.begin()), std::make_move_iterator(part.end()));
    }
  } catch (const std::exception& error) {
    for (auto& job : jobs) {
      // A future already read by get() is no longer valid and must not be waited on. The others
      // are waited for so that no slice of this chunk is still running when the next one begins.
      if (job.valid()) job.wait();
    }
    fmt::print(stderr, "Strovant selection indexing chunk {}: {}\n", chunk_number, error.what());
    groups.clear();
  }
  return groups;
}

// Brings the min30 history up to date for all rows, then loads, computes and stores features one
// chunk at a time. Only the loading and storing hold the state lock. A stock whose min30 sync
// failed is still indexed from the bars in the cache.
AgentResult<void> index_universe(AgentRuntime& runtime, runtime::BlockingPool& pool,
                                 std::span<const store::UniverseRow> rows, bool reused,
                                 const protocol::MarketClock& clock) {
  const uint64_t total = rows.size();
  // An empty universe records a count of zero and leaves the last sync time as it was.
  if (total == 0) {
    auto state = lock_state(runtime);
    auto set = store::set_selection_indexed_count(state->market_db, 0);
    if (!set) return std::unexpected(AgentError(set.error()));
    return {};
  }

  set_selection_progress(runtime, kPhaseM30, 0, total);
  std::vector<Symbol> symbols;
  symbols.reserve(rows.size());
  for (const auto& row : rows) symbols.push_back(row.symbol);
  // Only this list of symbols is sorted; the indexing below still follows the order of rows.
  std::ranges::sort(symbols);
  sync_symbols_with_progress(runtime, pool, symbols, Period::min30, kPhaseM30, "30m", 0, total);

  set_selection_progress(runtime, kPhaseIndexing, 0, total);
  static constexpr std::array<Period, 3> kDiscoveredPeriods = {Period::week, Period::day, Period::min30};
  // A reused universe gets new min30 features only, so its week and day features are not
  // recomputed in this run.
  static constexpr std::array<Period, 1> kReusedPeriods = {Period::min30};
  // Week is absent because index_selection_features builds it from daily bars. The min5 and min1
  // bars serve as input to the analysis, though no features are stored under those periods.
  static constexpr std::array<Period, 4> kLoadedPeriods = {Period::day, Period::min30, Period::min5, Period::min1};
  const std::span<const Period> periods =
      reused ? std::span<const Period>(kReusedPeriods) : std::span<const Period>(kDiscoveredPeriods);
  // Taken once, so all chunks carry the same time however long the run lasts.
  const base::DateTime as_of = selection_as_of(clock);

  uint64_t done = 0;
  std::size_t chunk_number = 0;
  for (std::size_t begin = 0; begin < rows.size(); begin += kSelectionChunk) {
    ++chunk_number;
    const std::size_t end = std::min(rows.size(), begin + kSelectionChunk);
    std::vector<SelectionIndexInput> inputs;
    {
      auto state = lock_state(runtime);
      const base::Date trade_date = state->market_clock.latest_trade_date;
      for (std::size_t i = begin; i < end; ++i) {
        auto bars = load_bars(*state, rows[i].symbol, kLoadedPeriods, trade_date);
        if (!bars) continue;
        inputs.push_back(SelectionIndexInput{
            .symbol = rows[i].symbol,
            .last_scaled = rows[i].last_scaled > 0 ? std::optional<int64_t>(rows[i].last_scaled) : std::nullopt,
            .bars = std::move(*bars)});
      }
    }
    std::vector<store::SelectionFeatureGroup> groups =
        index_chunk(pool, std::move(inputs), periods, clock, as_of, chunk_number);
    {
      // Each chunk is stored on its own, so a later failure does not undo the chunks already
      // written.
      auto state = lock_state(runtime);
      auto replaced = store::replace_selection_features(state->market_db, groups);
      if (!replaced) return std::unexpected(AgentError(replaced.error()));
    }
    // Counts the rows of the chunk, not the stocks that produced features, so progress always ends
    // at the total.
    done += end - begin;
    set_selection_progress(runtime, kPhaseIndexing, done, total);
  }

  // The count and the sync time are written last and under one lock. A run that fails earlier
  // leaves the previous sync time standing.
  auto state = lock_state(runtime);
  if (auto set = store::set_selection_indexed_count(state->market_db, done); !set) {
    return std::unexpected(AgentError(set.error()));
  }
  if (auto set = store::set_selection_last_synced_at(state->market_db, as_of); !set) {
    return std::unexpected(AgentError(set.error()));
  }
  return {};
}

}  // namespace

// Holds the checks that need only a quote, so it can run before any history exists. Signs are
// tested before each cast to unsigned, because a negative value would otherwise turn into a huge
// one and pass the minimum.
bool passes_quote_filter(const UniverseFilterConfig& config, const Quote& quote, const protocol::MarketClock& clock) {
  const Symbol& symbol = quote.instrument.symbol;
  if (protocol::symbol_is_etf(symbol) || !protocol::board_of_symbol(symbol)) return false;
  // A quote from an earlier trading day says nothing about the current one, so its date must equal
  // the latest trade date.
  if (quote.exchange_at.date() != clock.latest_trade_date || quote.suspended || quote.last_scaled <= 0) return false;
  if (special_treatment_name(quote.instrument.name)) return false;
  if (static_cast<uint64_t>(quote.last_scaled) < config.min_last_scaled) return false;
  // A quote without a float market value fails, and a value equal to the minimum passes.
  return quote.float_market_value_cents && *quote.float_market_value_cents >= 0 &&
         static_cast<uint64_t>(*quote.float_market_value_cents) >= config.min_float_market_value_cents;
}

// Adds the history checks to the quote checks: enough age and enough average turnover. The daily
// bars must be in date order, oldest first, because the first usable bar gives the age and the
// last twenty give the turnover.
bool passes_universe_filter(const UniverseFilterConfig& config, const Quote& quote,
                            std::span<const protocol::RawBar> daily, const protocol::MarketClock& clock) {
  if (!passes_quote_filter(config, quote, clock) || daily.empty()) return false;
  std::vector<const protocol::RawBar*> usable;
  for (const auto& bar : daily) {
    if (bar.symbol != quote.instrument.symbol || bar.period != Period::day) continue;
    // Bars dated after the current time or the latest trade date would distort both checks.
    if (bar.dt > clock.beijing_time || bar.dt.date() > clock.latest_trade_date) continue;
    usable.push_back(&bar);
  }
  if (usable.empty()) return false;
  // Age is counted in calendar days, not bars, so weekends and suspensions count too.
  const int64_t history_days = clock.latest_trade_date.days() - usable.front()->dt.date().days();
  if (history_days < 0 || static_cast<uint64_t>(history_days) < config.min_history_days) return false;
  if (usable.size() < 20) return false;
  // The 128-bit sum cannot overflow with twenty 64-bit amounts. Comparing it with twenty times the
  // minimum avoids the rounding of a division: for a minimum of 100, a sum of 1,999 fails and
  // 2,000 passes.
  unsigned __int128 sum = 0;
  for (std::size_t i = usable.size() - 20; i < usable.size(); ++i) {
    const auto& amount = usable[i]->amount_cents;
    // One missing or negative amount within the twenty bars rejects the stock, because the average
    // would not be reliable.
    if (!amount || *amount < 0) return false;
    sum += static_cast<uint64_t>(*amount);
  }
  return sum >= static_cast<unsigned __int128>(config.min_avg_amount_cents) * 20;
}

// A symbol that belongs to no board is never enabled, whatever the list contains.
bool board_enabled(std::span<const Board> enabled, const Symbol& symbol) {
  auto board = protocol::board_of_symbol(symbol);
  return board && std::find(enabled.begin(), enabled.end(), *board) != enabled.end();
}

// Lists every possible code under the known prefixes, whether or not a stock exists for it;
// discover_universe drops the ones without a live quote. Thirteen prefixes with a thousand numbers
// each give the 13,000 reserved. Padding to three digits turns prefix 600 and number 7 into
// 600007.
std::vector<Symbol> selection_probe_symbols() {
  std::vector<Symbol> out;
  out.reserve(13'000);
  for (const ProbeBoard& board : kProbeBoards) {
    for (std::size_t p = 0; p < board.count; ++p) {
      for (int n = 0; n < 1000; ++n) {
        out.push_back(protocol::new_symbol(board.exchange, fmt::format("{}{:03}", board.prefixes[p], n)).value());
      }
    }
  }
  return out;
}

// Prefers the label of the latest finished min30 bar, so runs within the same half hour share one
// time. Before the first such bar of the trade date is finished, the label is missing or belongs
// to an earlier day, and the clock's own time is used.
base::DateTime selection_as_of(const protocol::MarketClock& clock) {
  auto label = market::latest_final_label(clock, Period::min30);
  if (label && label->date() == clock.latest_trade_date) return *label;
  return clock.beijing_time;
}

// Uses only its arguments and takes no lock, which lets index_chunk run several calls side by
// side. Each input yields one group per period, so 10 inputs and 3 periods give 30 groups. A group
// is added even when it has no rows.
std::vector<store::SelectionFeatureGroup> index_selection_features(std::span<const SelectionIndexInput> inputs,
                                                                   std::span<const Period> periods,
                                                                   const protocol::MarketClock& clock,
                                                                   const base::DateTime& as_of) {
  const bool weekly = std::find(periods.begin(), periods.end(), Period::week) != periods.end();
  std::vector<store::SelectionFeatureGroup> out;
  out.reserve(inputs.size() * periods.size());
  for (const SelectionIndexInput& input : inputs) {
    // Works on a copy because the inputs are constant and shared between slices.
    market::LevelBars bars = input.bars;
    // Weekly bars are always set here, from daily bars or to empty, so any weekly bars in the
    // input are ignored.
    bars.of(Period::week) = weekly ? market::aggregate_weekly_bars(input.bars.of(Period::day), clock)
                                   : std::vector<protocol::RawBar>{};
    const chan::LevelBarRecords records = chan::level_bar_records(bars);
    for (Period period : periods) {
      out.push_back(store::SelectionFeatureGroup{
          .symbol = input.symbol,
          .period = period,
          .rows = chan::index_level_buy_points(input.symbol, period, records, input.last_scaled, as_of)});
    }
  }
  return out;
}

// Takes the state lock itself, so it must be called without holding it. The broadcast follows the
// release, so a receiver can read the new values at once.
void set_selection_progress(AgentRuntime& runtime, std::string_view phase, uint64_t done, uint64_t total) {
  {
    auto state = lock_state(runtime);
    state->selection.phase = std::string(phase);
    state->selection.done = done;
    state->selection.total = total;
    observe_selection_progress(*state);
  }
  broadcast_state_changed(runtime, StateDomain::market);
}

// Performs one complete run on the calling thread. The market poll and the core index history come
// first, and a failure in either stops the run before the universe is touched. The clock is copied
// after them and then used for the whole run.
AgentResult<void> run_selection_sync(AgentRuntime& runtime, bool reuse_universe) {
  if (auto polled = poll_market(runtime, std::nullopt); !polled) return std::unexpected(polled.error());
  if (auto core = sync_core_index_history(runtime); !core) return std::unexpected(core.error());

  protocol::MarketClock clock;
  std::vector<Board> enabled;
  std::vector<store::UniverseRow> stored;
  {
    auto state = lock_state(runtime);
    clock = state->market_clock;
    auto settings = store::load_settings(state->app_db);
    if (!settings) return std::unexpected(AgentError(settings.error()));
    enabled = std::move(settings->enabled_boards);
    auto universe = store::load_selection_universe(state->market_db);
    if (!universe) return std::unexpected(AgentError(universe.error()));
    stored = std::move(*universe);
  }

  // The pool has as many threads as the limit on simultaneous syncs. It belongs to this run and
  // serves both history downloads and feature slices.
  runtime::BlockingPool pool(kSelectionSyncInFlight);
  // With nothing stored there is nothing to refresh, so a request to reuse falls back to
  // discovery.
  auto universe = reuse_universe && !stored.empty() ? reuse_universe_rows(runtime, std::move(stored))
                                                    : discover_universe(runtime, pool, clock, enabled);
  if (!universe) return std::unexpected(universe.error());
  return index_universe(runtime, pool, universe->rows, universe->reused, clock);
}

// Holds the sync lock from start to finish, so runs never overlap. However the run ends, the state
// returns to idle and a final change is broadcast.
void run_selection_sync_task(const SharedRuntime& runtime, bool reuse_universe) {
  auto held = runtime->selection_sync_lock.lock();
  std::optional<std::string> failure;
  // Runs at the top of a detached thread, where an escaping exception would end the program, so
  // every failure becomes text.
  try {
    auto ran = run_selection_sync(*runtime, reuse_universe);
    if (!ran) failure = agent_error_display(ran.error());
  } catch (...) {
    failure = current_exception_text();
  }
  {
    auto state = lock_state(*runtime);
    state->selection.syncing = false;
    state->selection.phase = "idle";
    if (failure) fmt::print(stderr, "Strovant selection index sync failed: {}\n", *failure);
    // A successful run stores an empty value here, which clears an earlier error.
    state->selection.last_error = std::move(failure);
    observe_selection_progress(*state);
  }
  broadcast_state_changed(*runtime, StateDomain::market);
}

namespace {

// Combines the progress held in memory with the counts and time stored in the database. The caller
// must hold the state lock, so both parts describe the same moment.
AgentResult<protocol::SelectionIndexStatus> status_with_counts(AgentState& state) {
  protocol::SelectionIndexStatus status = state.selection;
  auto universe = store::selection_universe_count(state.market_db);
  if (!universe) return std::unexpected(AgentError(universe.error()));
  auto indexed = store::selection_indexed_count(state.market_db);
  if (!indexed) return std::unexpected(AgentError(indexed.error()));
  auto synced = store::selection_last_synced_at(state.market_db);
  if (!synced) return std::unexpected(AgentError(synced.error()));
  status.universe_count = *universe;
  status.indexed_count = *indexed;
  status.last_synced_at = *synced;
  return status;
}

}  // namespace

AgentResult<protocol::SelectionIndexStatus> selection_index_status(AgentRuntime& runtime) {
  auto state = lock_state(runtime);
  return status_with_counts(*state);
}

// Starts a run in the background and returns without waiting for it. If one is already active, the
// current status comes back and no second run starts. Results and failures of the run itself
// appear later in the status, not in this return value.
AgentResult<protocol::SelectionIndexStatus> sync_selection_index(const SharedRuntime& runtime, bool reuse_universe) {
  {
    auto state = lock_state(*runtime);
    // The test and the setting of the flag share one lock, so two simultaneous callers cannot both
    // start a run.
    if (state->selection.syncing) return status_with_counts(*state);
    state->selection.syncing = true;
    state->selection.phase = std::string(kPhaseDiscovering);
    state->selection.done = 0;
    state->selection.total = 0;
    state->selection.last_error.reset();
    observe_selection_progress(*state);
  }
  broadcast_state_changed(*runtime, StateDomain::market);
  try {
    // The closure owns a share of the runtime, which keeps it alive for the detached thread even
    // if the caller lets go.
    std::function<void()> run = [runtime, reuse_universe] { run_selection_sync_task(runtime, reuse_universe); };
    if (const auto& seam = selection_sync_seams().start_thread) {
      // The seam receives the whole run and decides when and where to execute it.
      seam(std::move(run));
    } else {
      std::thread(std::move(run)).detach();
    }
  } catch (const std::system_error& e) {
    // No run is active: the next start may try again and the market cache may be cleared.
    {
      auto state = lock_state(*runtime);
      // The task never started, so nobody else would clear the flag, and later requests would only
      // get the status back.
      state->selection.syncing = false;
      state->selection.phase = "idle";
      observe_selection_progress(*state);
    }
    broadcast_state_changed(*runtime, StateDomain::market);
    return std::unexpected(AgentError(FileError{e.code().message(), e.code().value()}));
  }
  // The state is read again, so the answer may already show progress made by the new thread.
  return selection_index_status(*runtime);
}

void set_selection_sync_seams(SelectionSyncSeams seams) { selection_sync_seams() = std::move(seams); }

}  // namespace strovant::agent
