/*
 * Answers a buy-point query over either the watchlist or the whole candidate pool. It takes one of
 * two routes: matching the rules against precomputed selection features, or loading bars and
 * judging each symbol live. Settings, candidates and features are gathered under one state lock,
 * and the matching runs after that lock is released. Live scans lock again for each batch, so
 * other users of the state can get in between. The rules decide both the bar periods to load and
 * whether the index can answer at all.
 */
#include "agent/selection/scan.hpp"

#include <algorithm>
#include <utility>

#include "agent/market_state.hpp"
#include "agent/selection/sync.hpp"
#include "chan/level_chains.hpp"
#include "chan/selection_match.hpp"
#include "market/bars.hpp"
#include "market/cache.hpp"
#include "store/monitored_symbols.hpp"
#include "store/selection_index.hpp"
#include "store/settings.hpp"
#include "store/watchlist.hpp"

namespace strovant::agent {

using protocol::LevelBuyRule;
using protocol::LevelSignal;
using protocol::Period;
using protocol::Symbol;

namespace {

bool lists(const LevelBuyRule& rule, LevelSignal signal) {
  return std::find(rule.signals.begin(), rule.signals.end(), signal) != rule.signals.end();
}

// Keeps the order of first use and drops repeats, since several rules may ask for the same period.
void add_level(std::vector<Period>& levels, Period p) {
  if (std::find(levels.begin(), levels.end(), p) == levels.end()) levels.push_back(p);
}

}  // namespace

// Collects the periods whose bars the rules need, which can be more than the periods they name. A
// weekly rule without b1 yields day and week, because weekly bars may have to be built from daily
// ones. A min30 rule with b3 yields min30, min5 and min1.
std::vector<Period> scan_levels(std::span<const LevelBuyRule> rules) {
  std::vector<Period> levels;
  for (const LevelBuyRule& rule : rules) {
    if (rule.period == Period::week) add_level(levels, Period::day);
    add_level(levels, rule.period);
    if (rule.period == Period::min30 && lists(rule, LevelSignal::b3)) {
      add_level(levels, Period::min5);
      add_level(levels, Period::min1);
    }
    if (lists(rule, LevelSignal::b1)) {
      const std::size_t at = protocol::level_index(rule.period);
      // A b1 signal also needs the next two entries of kPeriods. The size check shortens this near
      // the end of the list, so the last period adds nothing.
      for (std::size_t finer = at + 1; finer <= at + 2 && finer < protocol::kPeriods.size(); ++finer) {
        add_level(levels, protocol::kPeriods[finer]);
      }
    }
  }
  return levels;
}

// The index holds features for week, day and min30 only, so a rule on min5 or min1 forces a live
// scan.
bool has_minute_rule(std::span<const LevelBuyRule> rules) {
  return std::any_of(rules.begin(), rules.end(),
                     [](const LevelBuyRule& r) { return r.period == Period::min5 || r.period == Period::min1; });
}

// Used for the watchlist, where such rules are judged on freshly loaded bars even though index
// features exist.
bool rules_need_minute_levels(std::span<const LevelBuyRule> rules) {
  return std::any_of(rules.begin(), rules.end(), [](const LevelBuyRule& r) {
    return r.period == Period::min5 ||
           (r.period == Period::min30 && (lists(r, LevelSignal::b1) || lists(r, LevelSignal::b3)));
  });
}

// Lays live quotes over copies of the stored rows, leaving the stored universe unchanged. Rows
// without a usable quote pass through as they are.
std::vector<store::UniverseRow> scan_universe_candidates(const AgentState& state,
                                                         std::span<const store::UniverseRow> rows) {
  std::vector<store::UniverseRow> out(rows.begin(), rows.end());
  for (store::UniverseRow& row : out) {
    auto it = state.live_quotes.find(row.symbol);
    if (it == state.live_quotes.end()) continue;
    const protocol::Quote& quote = it->second;
    // A quote older than the row must not overwrite newer stored prices; equal times are accepted.
    if (quote.last_scaled <= 0 || quote.suspended || quote.exchange_at < row.exchange_at) continue;
    row.last_scaled = quote.last_scaled;
    row.exchange_at = quote.exchange_at;
    if (quote.previous_close_scaled > 0) row.previous_close_scaled = quote.previous_close_scaled;
    // Keeps the larger turnover: a row with 500 and a quote with 450 stays at 500.
    row.amount_cents = std::max(row.amount_cents, quote.amount_cents);
  }
  return out;
}

// ETFs are admitted whatever boards are enabled. The set decides whether a symbol is new, while
// the vector keeps the order in which symbols first appeared.
void scan_candidate_symbol(std::span<const protocol::Board> enabled, std::vector<Symbol>& pool,
                           std::unordered_set<Symbol>& seen, const Symbol& symbol) {
  if (!protocol::symbol_is_etf(symbol) && !board_enabled(enabled, symbol)) return;
  if (seen.insert(symbol).second) pool.push_back(symbol);
}

// Joins the universe, the watchlist, the holdings and the search history, in that order. A symbol
// found in several sources is scanned once, at its first position. A failed read of any source
// fails the whole pool instead of returning a partial one.
store::StoreResult<std::vector<Symbol>> scan_pool_candidates(AgentState& state,
                                                             std::span<const store::UniverseRow> rows,
                                                             std::span<const protocol::Board> enabled) {
  std::vector<Symbol> pool;
  std::unordered_set<Symbol> seen;
  for (const auto& row : rows) scan_candidate_symbol(enabled, pool, seen, row.symbol);
  auto watched = store::watchlist_and_holding_symbols(state.app_db, state.market_db,
                                                      state.market_clock.latest_trade_date);
  if (!watched) return std::unexpected(watched.error());
  for (const auto& s : watched->watchlist) scan_candidate_symbol(enabled, pool, seen, s);
  for (const auto& s : watched->held) scan_candidate_symbol(enabled, pool, seen, s);
  auto history = store::load_search_history(state.app_db);
  if (!history) return std::unexpected(history.error());
  for (const auto& h : *history) scan_candidate_symbol(enabled, pool, seen, h.symbol);
  return pool;
}

// The enabled boards are not consulted here, so a watchlist stock on a disabled board is still
// scanned.
std::vector<Symbol> retain_board_or_etf_symbols(std::vector<Symbol> symbols) {
  std::erase_if(symbols, [](const Symbol& s) { return !protocol::symbol_is_etf(s) && !protocol::board_of_symbol(s); });
  return symbols;
}

// Unlike the live pool, this has no exception for ETFs: a row stays only if its symbol has an
// enabled board.
std::vector<store::UniverseRow> retain_board_rows(std::span<const store::UniverseRow> rows,
                                                  std::span<const protocol::Board> enabled) {
  std::vector<store::UniverseRow> out;
  for (const auto& row : rows) {
    if (board_enabled(enabled, row.symbol)) out.push_back(row);
  }
  return out;
}

// Reads all that the batch needs while the caller holds the state lock. A symbol whose bars fail
// to load is left out, so the result can be shorter than the input.
std::vector<ScanInput> load_scan_inputs(AgentState& state, std::span<const Symbol> symbols,
                                        std::span<const Period> levels) {
  std::vector<ScanInput> out;
  const base::Date trade_date = state.market_clock.latest_trade_date;
  for (const Symbol& symbol : symbols) {
    auto bars = load_bars(state, symbol, levels, trade_date);
    if (!bars) continue;
    ScanInput input{.symbol = symbol, .bars = std::move(*bars)};
    // A failed lookup and an absent quote are treated alike: the input stays without a quote and
    // its name comes from the fallbacks below.
    if (auto quote = quote_or_daily_fallback(state, symbol); quote && *quote) input.quote = std::move(**quote);
    if (input.quote) {
      input.name = input.quote->instrument.name;
    } else if (auto instrument = market::instrument_or_default(state.market_db, symbol)) {
      input.name = instrument->name;
    } else {
      input.name = protocol::symbol_to_string(symbol);
    }
    out.push_back(std::move(input));
  }
  return out;
}

// Works in batches so that the state lock is held only while inputs load, not during the analysis.
// With a batch size of 100, 250 symbols would take three locks, for 100, 100 and 50 symbols.
std::vector<protocol::ScanHit> scan_pool_symbols(AgentRuntime& runtime, std::span<const Symbol> symbols,
                                                 std::span<const Period> levels, const chan::ScanRules& rules) {
  const bool weekly = std::find(levels.begin(), levels.end(), Period::week) != levels.end();
  std::vector<protocol::ScanHit> hits;
  for (std::size_t begin = 0; begin < symbols.size(); begin += kScanBatch) {
    const auto batch = symbols.subspan(begin, std::min(kScanBatch, symbols.size() - begin));
    // The clock is copied under the same lock as the bars, so the weekly aggregation below uses a
    // time that matches them.
    protocol::MarketClock clock;
    std::vector<ScanInput> inputs;
    {
      auto state = lock_state(runtime);
      clock = state->market_clock;
      inputs = load_scan_inputs(*state, batch, levels);
    }
    for (ScanInput& input : inputs) {
      // Loaded weekly bars take precedence. The daily bars needed here are present because
      // scan_levels adds day to every weekly rule.
      if (weekly && input.bars.of(Period::week).empty()) {
        input.bars.of(Period::week) = market::aggregate_weekly_bars(input.bars.of(Period::day), clock);
      }
      auto hit = chan::scan_symbol_buy_points(input.symbol, input.name, input.quote ? &*input.quote : nullptr,
                                              chan::level_bar_records(input.bars), rules);
      if (hit) hits.push_back(std::move(*hit));
    }
  }
  return hits;
}

// Chooses the route for a query. Unusable rules give an empty result, not an error. Scope "all"
// uses the index alone or the live pool alone, while the watchlist may combine both.
AgentResult<std::vector<protocol::ScanHit>> scan_selection(AgentRuntime& runtime, const SelectionQuery& query) {
  const auto& rules = query.rules.level_rules;
  if (!chan::scan_rules_usable(query.rules)) return std::vector<protocol::ScanHit>{};
  const std::vector<Period> levels = scan_levels(rules);
  const bool minute_rule = has_minute_rule(rules);
  const bool watchlist_scope = query.scope == protocol::SelectionScope::watchlist;

  std::vector<protocol::Board> enabled;
  std::vector<store::UniverseRow> candidates;
  std::vector<store::SelectionFeatureRow> features;
  std::vector<Symbol> symbols;  // the watchlist, or the live pool of scope "all"
  {
    auto state = lock_state(runtime);
    auto settings = store::load_settings(state->app_db);
    if (!settings) return std::unexpected(AgentError(settings.error()));
    enabled = std::move(settings->enabled_boards);
    auto universe = store::load_selection_universe(state->market_db);
    if (!universe) return std::unexpected(AgentError(universe.error()));
    candidates = scan_universe_candidates(*state, *universe);
    // Features are read only when the index could answer. If they stay empty, the branch below
    // prepares the live pool under the same lock.
    if (!minute_rule && !candidates.empty()) {
      auto loaded = store::load_selection_features(state->market_db);
      if (!loaded) return std::unexpected(AgentError(loaded.error()));
      features = std::move(*loaded);
    }
    if (watchlist_scope) {
      auto watched = store::query_symbols(state->app_db, "SELECT symbol FROM watchlist ORDER BY sort_order, symbol");
      if (!watched) return std::unexpected(AgentError(watched.error()));
      symbols = retain_board_or_etf_symbols(std::move(*watched));
    } else if (features.empty()) {
      auto pool = scan_pool_candidates(*state, candidates, enabled);
      if (!pool) return std::unexpected(AgentError(pool.error()));
      symbols = std::move(*pool);
    }
  }

  const bool index_usable = !minute_rule && !candidates.empty() && !features.empty();
  if (!watchlist_scope) {
    if (index_usable) {
      auto rows = retain_board_rows(candidates, enabled);
      return chan::match_selection_index(rows, features, query.rules);
    }
    auto hits = scan_pool_symbols(runtime, symbols, levels, query.rules);
    chan::sort_scan_hits(hits);
    return hits;
  }
  if (symbols.empty()) return std::vector<protocol::ScanHit>{};
  // The whole watchlist goes live when the index cannot be used or the rules need minute bars.
  if (!index_usable || rules_need_minute_levels(rules)) {
    auto hits = scan_pool_symbols(runtime, symbols, levels, query.rules);
    chan::sort_scan_hits(hits);
    return hits;
  }
  // Mixed: watchlist symbols in the universe are judged by the index, the others live.
  std::unordered_set<Symbol> watch_set(symbols.begin(), symbols.end());
  std::unordered_set<Symbol> indexed;
  for (const auto& row : candidates) {
    // Membership in the universe decides this, not a hit, so a symbol the index rejects is not
    // scanned a second time.
    if (watch_set.contains(row.symbol)) indexed.insert(row.symbol);
  }
  auto hits = chan::match_selection_index(candidates, features, query.rules, &watch_set);
  std::vector<Symbol> rest;
  for (const auto& s : symbols) {
    if (!indexed.contains(s)) rest.push_back(s);
  }
  auto live = scan_pool_symbols(runtime, rest, levels, query.rules);
  hits.insert(hits.end(), std::make_move_iterator(live.begin()), std::make_move_iterator(live.end()));
  // The two result lists were produced separately, so they are ordered together only after
  // joining.
  chan::sort_scan_hits(hits);
  return hits;
}

}  // namespace strovant::agent
