// The selection scan: which securities show buy points matching the user's level rules right now, best
// first. The answer comes from the stored market-wide index, from the engine run on each pool symbol's
// cached bars ("live"), or from both (the watchlist: indexed symbols by the index, the rest live).
// Nothing is fetched from the network and nothing is written.
//
// Thread contract: `scan_selection` takes the state mutex itself — once for its inputs and once per live
// batch of 32 symbols — and runs the engine outside it; call it without the mutex. The helpers taking an
// `AgentState` run with the mutex held by the caller; the rest are pure.
#pragma once

#include <span>
#include <unordered_set>
#include <vector>

#include "agent/error.hpp"
#include "agent/runtime.hpp"
#include "chan/scans.hpp"
#include "protocol/args.hpp"
#include "protocol/enums.hpp"
#include "protocol/payload_selection.hpp"
#include "protocol/period.hpp"
#include "protocol/symbol.hpp"
#include "store/rows.hpp"

namespace strovant::agent {

// The "query" argument of "scan_selection".
struct SelectionQuery {
  protocol::SelectionScope scope = protocol::SelectionScope::all;
  chan::ScanRules rules;
};

inline constexpr std::size_t kScanBatch = 32;

// The periods whose bars a live scan loads, in first-needed order: each rule's period (1d before 1w),
// 5m and 1m for a 30m "3B", and the two finer periods for a "1B".
std::vector<protocol::Period> scan_levels(std::span<const protocol::LevelBuyRule> rules);
// Whether a rule is on 5m or 1m (the index holds neither).
bool has_minute_rule(std::span<const protocol::LevelBuyRule> rules);
// A 5m rule, or a 30m rule asking for "1B" or "3B" (findings that read minute bars).
bool rules_need_minute_levels(std::span<const protocol::LevelBuyRule> rules);

// The universe rows with the prices of a newer trading live quote (the larger amount kept).
std::vector<store::UniverseRow> scan_universe_candidates(const AgentState& state,
                                                         std::span<const store::UniverseRow> rows);
// Appends `symbol` when new and a fund or on an enabled board.
void scan_candidate_symbol(std::span<const protocol::Board> enabled, std::vector<protocol::Symbol>& pool,
                           std::unordered_set<protocol::Symbol>& seen, const protocol::Symbol& symbol);
// The live pool of scope "all": candidate rows, then watched and held symbols, then search history.
store::StoreResult<std::vector<protocol::Symbol>> scan_pool_candidates(AgentState& state,
                                                                       std::span<const store::UniverseRow> rows,
                                                                       std::span<const protocol::Board> enabled);
// Drops the symbols that are neither funds nor on a board.
std::vector<protocol::Symbol> retain_board_or_etf_symbols(std::vector<protocol::Symbol> symbols);
std::vector<store::UniverseRow> retain_board_rows(std::span<const store::UniverseRow> rows,
                                                  std::span<const protocol::Board> enabled);

// One symbol's live inputs.
struct ScanInput {
  protocol::Symbol symbol;
  market::LevelBars bars;
  std::optional<protocol::Quote> quote;
  std::string name;
};
// Bars of the scan levels, the quote (live or from the daily bars), the name; a symbol whose bars do not
// load is left out.
std::vector<ScanInput> load_scan_inputs(AgentState& state, std::span<const protocol::Symbol> symbols,
                                        std::span<const protocol::Period> levels);
// The live scan of `symbols` in batches of 32; hits in input order.
std::vector<protocol::ScanHit> scan_pool_symbols(AgentRuntime& runtime, std::span<const protocol::Symbol> symbols,
                                                 std::span<const protocol::Period> levels, const chan::ScanRules& rules);

// The body of "scan_selection".
AgentResult<std::vector<protocol::ScanHit>> scan_selection(AgentRuntime& runtime, const SelectionQuery& query);

}  // namespace strovant::agent
