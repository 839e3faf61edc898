/*
 * Builds the stock list, its tab counts and the day's live dynamics by joining the app database
 * with the market cache. Each query opens deferred transactions, reads which symbols are watched
 * or held, and matches them with the live dynamics, so its reads of one file see one state. The
 * app transaction is begun first and the market one is ended first. In the stock list, a dynamic
 * is shown only if it fits the trade date and the symbol's holding and observation state.
 */
#include "store/stock_rows.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <set>

#include "store/codec.hpp"
#include "store/entry_watch.hpp"
#include "store/market_cache.hpp"
#include "store/monitored_symbols.hpp"
#include "store/rows.hpp"

namespace strovant::store {

namespace {

using Memberships = std::map<protocol::Symbol, std::vector<StockMembership>>;

// 15:00 as nanoseconds since midnight, the unit of nanos_of_day().
constexpr int64_t kMarketClose = 15 * 3600 * base::DateTime::kNanosPerSecond;

// Moves the error out of the result, so call it only on a failed result and do not read its error
// afterwards.
template <typename T>
std::unexpected<StoreError> failed(SqliteResult<T>& result) {
  return std::unexpected(StoreError(std::move(result.error())));
}

// A symbol on both lists gets both memberships, watchlist before holding, because the watchlist is
// walked first.
Memberships memberships_of(const WatchAndHeldSymbols& lists) {
  Memberships out;
  for (const auto& symbol : lists.watchlist) out[symbol].push_back(StockMembership::watchlist);
  for (const auto& symbol : lists.held) out[symbol].push_back(StockMembership::holding);
  return out;
}

bool has(const std::vector<StockMembership>& memberships, StockMembership m) {
  return std::ranges::find(memberships, m) != memberships.end();
}

// Decides whether a symbol's dynamic may appear on its row. A dynamic of another trade date never
// does. The status is empty when the symbol has no entry watch, and an empty status equals none of
// the values compared here.
bool dynamic_shown(const LiveDynamicRow& dynamic, base::Date trade_date, bool held, bool observed,
                   std::optional<protocol::EntryWatchStatus> status) {
  using protocol::DefenseAlertKind;
  using protocol::EntryWatchStatus;
  if (dynamic.trade_date != trade_date) return false;
  if (std::holds_alternative<StructureEvent>(dynamic.event)) {
    // A structure event is hidden only for a symbol that is not held, is observed and is still
    // being watched. One that is neither held nor observed shows it.
    return held || !(observed && status == EntryWatchStatus::watching);
  }
  if (const auto* defense = std::get_if<DefenseEvent>(&dynamic.event)) {
    // Stop and target alerts matter only to a holder. The two observation alerts need an observed
    // symbol that is not held, and a watch status that agrees with the alert: observation_reached
    // with status watching stays hidden.
    switch (defense->alert.kind) {
      case DefenseAlertKind::stop_broken:
      case DefenseAlertKind::target_reached: return held;
      case DefenseAlertKind::observation_reached:
        return !held && observed && status == EntryWatchStatus::opportunity_hit;
      case DefenseAlertKind::watch_invalidated: return !held && observed && status == EntryWatchStatus::broken;
    }
  }
  return false;
}

// Expects one of the two event types; std::get throws for anything else.
const std::string& event_summary(const DailyStreamEventKind& event) {
  if (const auto* s = std::get_if<StructureEvent>(&event)) return s->summary;
  return std::get<DefenseEvent>(event).summary;
}

// Read transactions on both files, the market cache's ended first.
struct ReadBoth {
  // Deferred transactions take no lock at BEGIN; SQLite fixes what each one sees at its first
  // read.
  static StoreResult<ReadBoth> begin(Connection& app, Connection& market) {
    auto app_tx = Transaction::begin(app, TransactionKind::Deferred);
    if (!app_tx) return failed(app_tx);
    auto market_tx = Transaction::begin(market, TransactionKind::Deferred);
    if (!market_tx) return failed(market_tx);
    return ReadBoth{std::move(*app_tx), std::move(*market_tx)};
  }
  StoreResult<void> commit() {
    if (auto done = market.commit(); !done) return failed(done);
    if (auto done = app.commit(); !done) return failed(done);
    return {};
  }
  // Members are destroyed in reverse order, so the market transaction goes first on an early
  // return too. Keep app declared before market.
  Transaction app;
  Transaction market;
};

}  // namespace

// Returns one row per symbol of the chosen list, rows with a shown dynamic first. The memberships
// come from both lists whatever the kind, so a row in the holdings list still tells that the
// symbol is watched.
StoreResult<std::vector<protocol::StockRow>> stock_list_rows(Connection& app, Connection& market, StockListKind kind,
                                                             const base::DateTime& now, base::Date trade_date) {
  auto tx = ReadBoth::begin(app, market);
  if (!tx) return std::unexpected(std::move(tx.error()));
  auto lists = watchlist_and_holding_symbols(app, market, trade_date);
  if (!lists) return std::unexpected(std::move(lists.error()));
  auto observed = observed_symbols(app);
  if (!observed) return std::unexpected(std::move(observed.error()));
  Memberships memberships = memberships_of(*lists);

  std::vector<protocol::Symbol> base;
  switch (kind) {
    case StockListKind::all: {
      // Union in first-seen order: watchlist A, B and holdings B, C give A, B, C.
      std::set<protocol::Symbol> seen;
      for (const auto* list : {&lists->watchlist, &lists->held}) {
        for (const auto& symbol : *list) {
          if (seen.insert(symbol).second) base.push_back(symbol);
        }
      }
      break;
    }
    case StockListKind::watchlist: base = lists->watchlist; break;
    case StockListKind::holdings: base = lists->held; break;
  }

  auto dynamics = load_live_dynamics(app);
  if (!dynamics) return std::unexpected(std::move(dynamics.error()));
  auto statuses = entry_watch_statuses(app);
  if (!statuses) return std::unexpected(std::move(statuses.error()));
  // Closed from 15:00:00 on the trade date itself, and at any hour when now falls on another date.
  // At 14:59 on the trade date the label is still the monitoring one.
  const bool closed = now.nanos_of_day() >= kMarketClose || now.date() != trade_date;
  const std::string label = closed ? "已收盘" : "监控中";

  std::vector<protocol::StockRow> rows;
  rows.reserve(base.size());
  for (const auto& symbol : base) {
    protocol::StockRow row;
    row.symbol = symbol;
    if (auto found = memberships.find(symbol); found != memberships.end()) {
      // The entry is moved out and erased, so a symbol can claim its memberships only once; the
      // base list must not repeat one.
      row.memberships = std::move(found->second);
      memberships.erase(found);
    }
    const bool held = has(row.memberships, StockMembership::holding);
    row.observed = observed->contains(symbol);
    std::optional<protocol::EntryWatchStatus> status;
    if (auto found = statuses->find(symbol); found != statuses->end()) status = found->second;

    auto instrument = load_instrument(market, symbol);
    if (!instrument) return std::unexpected(std::move(instrument.error()));
    // A symbol without an instrument in the market cache still gets a row, named by its symbol
    // text.
    row.name = *instrument ? (*instrument)->name : symbol_to_sql(symbol);
    // Derived from the symbol alone, so it is set even when the instrument is missing.
    row.price_scale = protocol::symbol_is_etf(symbol) ? 1000 : 100;

    const auto dynamic = dynamics->find(symbol);
    // The time is copied only for a dynamic that is shown. A hidden one therefore does not lift
    // its row in the sort below.
    if (dynamic != dynamics->end() && dynamic_shown(dynamic->second, trade_date, held, row.observed, status)) {
      const LiveDynamicRow& shown = dynamic->second;
      row.unread = shown.unread;
      row.dynamic_updated_at = shown.dynamic_updated_at;
      row.highlight_active = true;
      row.status = monitor_card_time(shown.event)->time_hm();
      row.summary = event_summary(shown.event);
    } else {
      row.status = label;
    }
    rows.push_back(std::move(row));
  }
  // Newest dynamic first, then rows without one. The stable sort keeps list order among equals:
  // times none, 10:05, none, 13:20 become 13:20, 10:05, then the two others as they were.
  std::ranges::stable_sort(rows, [](const protocol::StockRow& a, const protocol::StockRow& b) {
    if (!a.dynamic_updated_at || !b.dynamic_updated_at) return a.dynamic_updated_at && !b.dynamic_updated_at;
    return *a.dynamic_updated_at > *b.dynamic_updated_at;
  });

  if (auto done = tx->commit(); !done) return std::unexpected(std::move(done.error()));
  return rows;
}

// Counts symbols that have a live dynamic and are on a list. A symbol on both adds one to each of
// the three counts, and one on neither adds nothing. dynamic_shown is not consulted, so a count
// can exceed the number of highlighted rows.
StoreResult<protocol::TabCounts> stock_tab_counts(Connection& app, Connection& market, base::Date trade_date) {
  auto tx = ReadBoth::begin(app, market);
  if (!tx) return std::unexpected(std::move(tx.error()));
  auto lists = watchlist_and_holding_symbols(app, market, trade_date);
  if (!lists) return std::unexpected(std::move(lists.error()));
  const Memberships memberships = memberships_of(*lists);
  auto dynamics = load_live_dynamics(app);
  if (!dynamics) return std::unexpected(std::move(dynamics.error()));
  protocol::TabCounts counts;
  for (const auto& [symbol, dynamic] : *dynamics) {
    const auto found = memberships.find(symbol);
    if (found == memberships.end()) continue;
    ++counts.all;
    if (has(found->second, StockMembership::watchlist)) ++counts.watchlist;
    if (has(found->second, StockMembership::holding)) ++counts.holdings;
  }
  if (auto done = tx->commit(); !done) return std::unexpected(std::move(done.error()));
  return counts;
}

// Pairs the day's dynamics with the memberships of their symbols. ReadBoth is not used here,
// because the market cache is opened only once there is something to match.
StoreResult<std::vector<MemberDynamic>> live_dynamics_for_day(Connection& app, Connection& market,
                                                              base::Date trade_date) {
  auto app_tx = Transaction::begin(app, TransactionKind::Deferred);
  if (!app_tx) return failed(app_tx);
  auto rows = load_live_dynamics_of_day(app, trade_date);
  if (!rows) return std::unexpected(std::move(rows.error()));
  std::vector<MemberDynamic> out;
  // A day without dynamics ends here, without a transaction on the market cache.
  if (rows->empty()) {
    if (auto done = app_tx->commit(); !done) return failed(done);
    return out;
  }
  auto market_tx = Transaction::begin(market, TransactionKind::Deferred);
  if (!market_tx) return failed(market_tx);
  auto lists = watchlist_and_holding_symbols(app, market, trade_date);
  if (!lists) return std::unexpected(std::move(lists.error()));
  for (auto& [dynamic, memberships] : keep_watched_dynamics(std::move(*rows), memberships_of(*lists))) {
    out.push_back(MemberDynamic{std::move(dynamic), std::move(memberships)});
  }
  // Same order as ReadBoth::commit: market first, then app.
  if (auto done = market_tx->commit(); !done) return failed(done);
  if (auto done = app_tx->commit(); !done) return failed(done);
  return out;
}

}  // namespace strovant::store
