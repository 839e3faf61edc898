/*
 * Builds the rows that snapshots show for watched stocks, holdings, search history and fills, and
 * parses the symbol typed for a holding. Stock and holding rows share structure_state_text, which
 * reuses a stored summary until the bars behind it change. Functions that take AgentState work on
 * state the caller has already locked, and they read and fill its caches in place. The first store
 * error ends a whole list, so callers get either complete rows or an error.
 */
#include "agent/sync/snapshot_rows.hpp"

#include <array>

#include "agent/market_state.hpp"
#include "agent/sync/history.hpp"
#include "base/text.hpp"
#include "chan/structure_cards.hpp"
#include "store/market_cache.hpp"
#include "store/monitor_plans.hpp"

namespace strovant::agent {
namespace {

using protocol::Period;
using protocol::Symbol;


}  // namespace

// The summary is rebuilt only when the trade date, the newest daily bar or the newest 30-minute
// bar differs from the cached entry. The two bar times are queried on every call, since they are
// what proves the cached text current.
AgentResult<std::string> structure_state_text(AgentState& state, const Symbol& symbol) {
  const protocol::MarketClock& clock = state.market_clock;
  auto daily = store::latest_cached_bar_time(state.market_db, symbol, Period::day, history_cutoff(clock, Period::day));
  if (!daily) return failed(daily.error());
  auto m30 = store::latest_cached_bar_time(state.market_db, symbol, Period::min30,
                                           history_cutoff(clock, Period::min30));
  if (!m30) return failed(m30.error());
  if (auto it = state.structure_text_cache.find(symbol); it != state.structure_text_cache.end()) {
    const StructureTextEntry& entry = it->second;
    // Missing bars compare equal to missing bars, so a symbol with no history also hits the cache.
    // If the entry was made at a 10:00 bar and a 10:30 bar is now cached, the times differ and the
    // text is rebuilt.
    if (entry.trade_date == clock.latest_trade_date && entry.daily_bar_time == *daily && entry.m30_bar_time == *m30) {
      return entry.text;
    }
  }
  constexpr std::array<Period, 2> kPeriods = {Period::day, Period::min30};
  auto bars = load_bars(state, symbol, kPeriods, clock.latest_trade_date);
  if (!bars) return std::unexpected(std::move(bars.error()));
  std::string text = chan::structure_state_summary(symbol, *bars);
  // Each symbol has one entry, and a newer text overwrites the older. The times stored are those
  // read before the bars were loaded, so they must come from the same locked state.
  state.structure_text_cache.insert_or_assign(
      symbol, StructureTextEntry{.trade_date = clock.latest_trade_date,
                                 .daily_bar_time = *daily,
                                 .m30_bar_time = *m30,
                                 .text = text});
  return text;
}

store::StoreResult<store::HoldingsValuation> holdings_with_live_quotes(AgentState& state) {
  std::vector<protocol::Quote> quotes;
  quotes.reserve(state.live_quotes.size());
  for (const auto& [symbol, quote] : state.live_quotes) quotes.push_back(quote);
  return store::holding_details(state.app_db, state.market_db, state.market_clock.latest_trade_date, quotes);
}

// Fills store rows with prices, holding results and summaries. The context carries prices and
// texts between calls, so a symbol that appears in several lists is looked up once per context.
AgentResult<std::vector<protocol::StockRow>> watch_rows_with_prices(WatchRowsContext& context, AgentState& state,
                                                                    store::StockListKind kind) {
  auto rows = store::stock_list_rows(state.app_db, state.market_db, kind, context.clock.beijing_time,
                                     context.clock.latest_trade_date);
  if (!rows) return failed(rows.error());
  for (protocol::StockRow& row : *rows) {
    row.observed = context.observed.contains(row.symbol);

    auto price = context.prices.find(row.symbol);
    if (price == context.prices.end()) {
      auto latest = latest_close_pair(state, row.symbol);
      // An empty price is remembered as well, so a symbol without one is not queried again. Its
      // row keeps the price fields the store gave it.
      if (!latest) return failed(latest.error());
      price = context.prices.emplace(row.symbol, *latest).first;
    }
    if (price->second) {
      row.last_scaled = price->second->last_scaled;
      row.change_bps = price->second->change_bps;
      row.amount_cents = price->second->amount_cents;
    }

    if (auto held = context.holdings.find(row.symbol); held != context.holdings.end()) {
      row.floating_pnl_cents = held->second.floating_pnl_cents;
      row.floating_pnl_bps = held->second.floating_pnl_bps;
    }

    // A highlighted row keeps the summary it came with, and the structure text is not computed for
    // it.
    if (!row.highlight_active) {
      auto text = context.texts.find(row.symbol);
      if (text == context.texts.end()) {
        auto computed = structure_state_text(state, row.symbol);
        if (!computed) return std::unexpected(std::move(computed.error()));
        text = context.texts.emplace(row.symbol, std::move(*computed)).first;
      }
      row.summary = text->second;
    }
  }
  return rows;
}

// The theses are taken by value because each one is moved out of the map into its row. If a symbol
// occurred twice in the holdings, only its first row would get the thesis.
AgentResult<std::vector<protocol::HoldingView>> holding_rows(AgentState& state,
                                                            std::span<const protocol::HoldingDetailRow> holdings,
                                                            std::map<Symbol, protocol::PositionThesis> theses) {
  std::vector<protocol::HoldingView> out;
  out.reserve(holdings.size());
  for (const protocol::HoldingDetailRow& row : holdings) {
    auto instrument = market::instrument_or_default(state.market_db, row.symbol);
    if (!instrument) return failed(instrument.error());
    std::optional<protocol::PositionThesis> thesis;
    if (auto node = theses.extract(row.symbol)) thesis = std::move(node.mapped());
    auto plan = store::load_monitor_plan(state.app_db, row.symbol);
    if (!plan) return failed(plan.error());
    auto summary = structure_state_text(state, row.symbol);
    if (!summary) return std::unexpected(std::move(summary.error()));
    out.push_back(protocol::holding_view(row, *instrument, std::move(thesis), std::move(*plan), std::move(*summary)));
  }
  return out;
}

// Input order is kept and every row yields one entry, repeated symbols included.
store::StoreResult<std::vector<protocol::SearchHistoryEntry>> search_history_entries(
    AgentState& state, std::span<const store::SearchHistoryRow> rows, const std::unordered_set<Symbol>& watchlist) {
  std::vector<protocol::SearchHistoryEntry> out;
  out.reserve(rows.size());
  for (const store::SearchHistoryRow& row : rows) {
    auto instrument = market::instrument_or_default(state.market_db, row.symbol);
    if (!instrument) return std::unexpected(std::move(instrument.error()));
    out.push_back(protocol::SearchHistoryEntry{
        .instrument = std::move(*instrument), .viewed_at = row.viewed_at, .watched = watchlist.contains(row.symbol)});
  }
  return out;
}

// Combines a fill with its instrument: the name and price scale come from the instrument, the
// trade itself and its computed amounts from the fill.
store::StoreResult<protocol::FillRow> instrument_list_entry(AgentState& state, const store::FillWithPnl& fill) {
  auto instrument = market::instrument_or_default(state.market_db, fill.fill.symbol);
  if (!instrument) return std::unexpected(std::move(instrument.error()));
  const store::FillRecord& f = fill.fill;
  return protocol::FillRow{.name = instrument->name,
                           .price_scale = instrument->price_scale,
                           .id = f.id,
                           .symbol = f.symbol,
                           .trade_date = f.trade_date,
                           .side = f.side,
                           .shares = f.shares,
                           .price_scaled = f.price_scaled,
                           .created_at = f.created_at,
                           .turnover_cents = fill.turnover_cents,
                           .realized_pnl_cents = fill.realized_pnl_cents};
}

// Two passes are needed because an invalidation ends its signal wherever it stands in the span.
// With structures A and B and an invalidation of A, only B is returned, even if the invalidation
// comes first.
std::vector<chan::NestSignal> active_stream_signals(std::span<const store::StreamEventRow> events) {
  std::unordered_set<std::string> ended;
  for (const store::StreamEventRow& row : events) {
    if (const auto* end = std::get_if<protocol::SignalInvalidation>(&row.event)) ended.insert(end->signal_key);
  }
  std::vector<chan::NestSignal> out;
  for (const store::StreamEventRow& row : events) {
    const auto* structure = std::get_if<store::StructureEvent>(&row.event);
    // Matching is by signal key, so one invalidation drops every structure event that carries that
    // key.
    if (!structure || ended.contains(structure->signal.signal_key)) continue;
    out.push_back(chan::NestSignal{.anchor_price_scaled = structure->signal.anchor_price_scaled,
                                   .key = structure->signal.signal_key,
                                   .at = structure->signal.triggered_at,
                                   .kind = structure->signal.kind,
                                   .level = structure->period});
  }
  return out;
}

std::optional<Symbol> parse_holding_symbol(std::string_view text) {
  const std::string_view trimmed = base::trim(text);
  if (auto symbol = protocol::parse_symbol(trimmed)) {
    // A parsed symbol that is neither an ETF nor on a board is not refused here; it still has to
    // pass the six-digit rule below.
    if (protocol::symbol_is_etf(*symbol) || protocol::board_of_symbol(*symbol)) return *symbol;
  }
  if (trimmed.size() != 6 || !std::ranges::all_of(trimmed, [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::optional<protocol::Exchange> exchange;
  // The first digit picks the exchange: 600000 goes to SH and 000001 to SZ. Codes starting with 4,
  // 7 or 8 are refused.
  switch (trimmed[0]) {
    case '0': case '1': case '2': case '3': exchange = protocol::Exchange::SZ; break;
    case '5': case '6': case '9': exchange = protocol::Exchange::SH; break;
    default: return std::nullopt;
  }
  auto symbol = protocol::new_symbol(*exchange, trimmed);
  // The first digit does not rule out an index, so the kind is checked once the symbol is built.
  if (!symbol || protocol::instrument_kind_of(*symbol) == protocol::InstrumentKind::index) return std::nullopt;
  return *symbol;
}

}  // namespace strovant::agent
