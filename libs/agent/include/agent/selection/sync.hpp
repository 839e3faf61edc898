// The selection sync: the one long background run that rebuilds the market-wide selection index in the
// market cache — the stock universe of the enabled boards with the day's quote values, their daily and
// 30-minute history, and the buy points found per stock and level — and the control around it.
//
// A run passes the phases "discovering", "syncing_d1", "syncing_m30", "indexing" and ends in "idle";
// every phase change and progress step goes through `set_selection_progress`, which announces
// state_changed(market). Only one run is ever active: the `syncing` flag of the state admits it and the
// selection-sync lock keeps a late start from overlapping the end of the previous run. What a run has
// committed stays when it fails later; the next run starts from the beginning.
//
// Thread contract: call everything here without the state mutex. `sync_selection_index` and
// `selection_index_status` return at once (the run goes to a thread of its own); `run_selection_sync` and
// `run_selection_sync_task` block for the whole run. The filters and `index_selection_features` are pure.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "agent/error.hpp"
#include "agent/runtime.hpp"
#include "base/date_time.hpp"
#include "market/cache.hpp"
#include "protocol/market.hpp"
#include "protocol/payload_selection.hpp"
#include "protocol/period.hpp"
#include "protocol/symbol.hpp"
#include "store/selection_index.hpp"

namespace strovant::agent {

// The bounds a stock must meet to enter the universe.
struct UniverseFilterConfig {
  uint64_t min_history_days = 120;                         // oldest usable daily bar to the trade date
  uint64_t min_last_scaled = 300;                          // 3.00 at a price scale of 100
  uint64_t min_avg_amount_cents = 5'000'000'000;           // over the newest 20 daily bars
  uint64_t min_float_market_value_cents = 300'000'000'000;
};
inline constexpr UniverseFilterConfig kUniverseFilter{};

// Stocks per state-lock hold and per indexing job; history synchronisations in flight; progress thinning.
inline constexpr std::size_t kSelectionChunk = 100;
inline constexpr std::size_t kSelectionSyncInFlight = 12;
inline constexpr uint64_t kSelectionProgressStep = 50;

// A stock of a board, of the trade date, trading, priced at least 3.00, not a special-treatment name and
// with a float market value of at least 3e11 cents.
bool passes_quote_filter(const UniverseFilterConfig& config, const protocol::Quote& quote,
                         const protocol::MarketClock& clock);
// The quote filter plus the history: the oldest usable daily bar at least 120 days before the trade date
// and the 20 newest usable bars all with an amount, summing to at least 20 × the average bound.
bool passes_universe_filter(const UniverseFilterConfig& config, const protocol::Quote& quote,
                            std::span<const protocol::RawBar> daily, const protocol::MarketClock& clock);

// Whether the symbol is on one of the enabled boards (funds and indices are on none).
bool board_enabled(std::span<const protocol::Board> enabled, const protocol::Symbol& symbol);

// The 13,000 codes probed by a discovery: sh_main, sz_main, chinext, star, each prefix's 000 to 999.
std::vector<protocol::Symbol> selection_probe_symbols();

// The time every feature row of a run carries: the label of the trade date's newest final 30-minute bar,
// or the clock time when none is final yet.
base::DateTime selection_as_of(const protocol::MarketClock& clock);

// One stock's input to the indexing: its last price when above 0 and its loaded series.
struct SelectionIndexInput {
  protocol::Symbol symbol;
  std::optional<int64_t> last_scaled;
  market::LevelBars bars;
};

// The buy points of each input on each indexed period (1w folded from the daily series), one group per
// input and period in that order, empty groups included.
std::vector<store::SelectionFeatureGroup> index_selection_features(std::span<const SelectionIndexInput> inputs,
                                                                   std::span<const protocol::Period> periods,
                                                                   const protocol::MarketClock& clock,
                                                                   const base::DateTime& as_of);

// What a run uses of the system, replaceable so tests can fail it as the system can: how the run's thread
// is started (a detached std::thread; it may throw std::system_error) and how one stock's history is
// synchronised (`sync_history_batch`). An empty member keeps the default.
struct SelectionSyncSeams {
  std::function<void(std::function<void()> run)> start_thread;
  std::function<AgentResult<void>(AgentRuntime&, const protocol::Symbol&, std::span<const protocol::Period>)>
      sync_history;
};
// Set while no run is active.
void set_selection_sync_seams(SelectionSyncSeams seams);

// Sets the running sync's phase and progress and announces state_changed(market).
void set_selection_progress(AgentRuntime& runtime, std::string_view phase, uint64_t done, uint64_t total);

// One whole run: market poll, core index, universe (discovered, or the stored one refreshed when
// `reuse_universe` and it is not empty), history, indexing, meta values.
AgentResult<void> run_selection_sync(AgentRuntime& runtime, bool reuse_universe);

// The run under the selection-sync lock, then back to idle with the last error (also written to standard
// error as "Strovant selection index sync failed: {}"). A run that throws ends the same way, its
// exception's text as the last error.
void run_selection_sync_task(const SharedRuntime& runtime, bool reuse_universe);

// Starts a run on a thread of its own unless one is active, and answers the status; a start during a run
// only answers the running one's status. When no thread can be started the run is not active and the
// system's error is the answer.
AgentResult<protocol::SelectionIndexStatus> sync_selection_index(const SharedRuntime& runtime, bool reuse_universe);

// The run's progress from the state with the counts and the last-synced time read from the market cache.
AgentResult<protocol::SelectionIndexStatus> selection_index_status(AgentRuntime& runtime);

}  // namespace strovant::agent
