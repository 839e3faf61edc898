#include "store/fills.hpp"

#include <algorithm>

#include "store/codec.hpp"
#include "store/rows.hpp"
#include "store/market_cache.hpp"
#include "store/monitor_plans.hpp"
#include "store/stream_events.hpp"
#include "store/watchlist.hpp"

namespace strovant::store {

namespace {

// The two orders of the ledger read; the symbol condition is the only difference, so no text is spliced.
constexpr std::string_view kLoadFills =
    "SELECT id, symbol, trade_date, side, shares, price_scaled, created_at FROM fills\n"
    "         WHERE  (?1 IS NULL OR trade_date <= ?1) ORDER BY trade_date, created_at, id";
constexpr std::string_view kLoadSymbolFills =
    "SELECT id, symbol, trade_date, side, shares, price_scaled, created_at FROM fills\n"
    "         WHERE symbol = ?2 AND (?1 IS NULL OR trade_date <= ?1) ORDER BY trade_date, created_at, id";

template <typename T>
StoreResult<T> lift(SqliteResult<T> result) {
  if (!result) return std::unexpected(StoreError(std::move(result.error())));
  return std::move(*result);
}

StoreResult<std::optional<base::Date>> newest_trading_day(Connection& market) {
  return lift(market.query_optional("SELECT trade_date FROM trade_calendar ORDER BY trade_date DESC LIMIT 1",
                                    [](const Row& row) { return date_from_sql(row, 0); }));
}

std::optional<base::Date> last_trade_date(std::span<const FillRecord> fills) {
  if (fills.empty()) return std::nullopt;
  return fills.back().trade_date;
}

}  // namespace

StoreResult<std::vector<FillRecord>> load_fills(Connection& app, std::optional<protocol::Symbol> symbol,
                                                std::optional<base::Date> through) {
  auto stmt = app.prepare(symbol ? kLoadSymbolFills : kLoadFills);
  if (!stmt) return std::unexpected(StoreError(std::move(stmt.error())));
  std::optional<std::string> through_text;
  if (through) through_text = date_to_sql(*through);
  if (symbol) return lift(stmt->query_all(fill_row, through_text, symbol_to_sql(*symbol)));
  return lift(stmt->query_all(fill_row, through_text));
}

std::map<protocol::Symbol, std::vector<FillRecord>> group_fills_by_symbol(std::vector<FillRecord> fills) {
  std::map<protocol::Symbol, std::vector<FillRecord>> groups;
  for (FillRecord& fill : fills) groups[fill.symbol].push_back(std::move(fill));
  return groups;
}

StoreResult<protocol::Symbol> fill_symbol(Connection& app, int64_t id) {
  auto symbol = app.query_optional("SELECT symbol FROM fills WHERE id = ?1",
                                   [](const Row& row) { return symbol_from_sql(row, 0); }, id);
  if (!symbol) return std::unexpected(StoreError(std::move(symbol.error())));
  if (!*symbol) return std::unexpected(StoreError(FillNotFound{id}));
  return **symbol;
}

StoreResult<Position> replay_symbol_fills(Connection& market, std::span<const FillRecord> fills,
                                          base::Date date) {
  if (fills.empty()) return Position{};
  auto rows = load_dividends(market, fills.front().symbol, date);
  if (!rows) return std::unexpected(std::move(rows.error()));
  return replay_position(fills, *rows, date);
}

StoreResult<PositionAsOf> position_as_of(Connection& app, Connection& market, const protocol::Symbol& symbol,
                                         base::Date date) {
  auto fills = load_fills(app, symbol, date);
  if (!fills) return std::unexpected(std::move(fills.error()));
  if (fills->empty()) return PositionAsOf{};
  auto position = replay_symbol_fills(market, *fills, date);
  if (!position) return std::unexpected(std::move(position.error()));
  return PositionAsOf{position->opening_fill_id, position->shares, position->shares - position->bought_today};
}

StoreResult<bool> after_fill_change(Connection& app, Connection& market, const protocol::Symbol& symbol,
                                    std::span<const FillRecord> before) {
  auto after = load_fills(app, symbol, std::nullopt);
  if (!after) return std::unexpected(std::move(after.error()));
  auto newest = newest_trading_day(market);
  if (!newest) return std::unexpected(std::move(newest.error()));

  std::optional<base::Date> date = *newest;
  for (const auto& candidate : {last_trade_date(before), last_trade_date(*after)}) {
    if (candidate && (!date || *candidate > *date)) date = candidate;
  }
  if (!date) return invalid_input("could not read the changed fill");

  auto rows = load_dividends(market, symbol, *date);
  if (!rows) return std::unexpected(std::move(rows.error()));
  auto now = replay_position(*after, *rows, *date);
  if (!now) return std::unexpected(std::move(now.error()));

  if (now->shares > 0) {
    auto plan = load_monitor_plan(app, symbol);
    if (!plan) return std::unexpected(std::move(plan.error()));
    if (!*plan) return true;
    // A plan belongs to one holding period: one left from a closed period goes when a new one opens.
    auto previous = replay_position(before, *rows, *date);
    if (!previous || previous->shares > 0) return true;
    if (auto done = delete_monitor_plan(app, symbol); !done) return std::unexpected(std::move(done.error()));
    return true;
  }

  auto previous = replay_position(before, *rows, *date);
  bool held_before = false;
  if (previous) {
    held_before = previous->shares > 0;
  } else if (previous.error().kind() != StoreError::Kind::SellLimit) {
    return std::unexpected(std::move(previous.error()));
  }
  if (auto done = delete_monitor_plan(app, symbol); !done) return std::unexpected(std::move(done.error()));
  if (held_before) {
    // A security that was sold out stays in view.
    if (auto listed = insert_watchlist_symbol(app, symbol); !listed)
      return std::unexpected(std::move(listed.error()));
  }
  return false;
}

StoreResult<int64_t> insert_fill_row(Connection& app, const FillRecord& fill) {
  auto inserted = app.execute(
      "INSERT INTO fills (symbol, trade_date, side, shares, price_scaled, created_at)\n"
      "         VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
      symbol_to_sql(fill.symbol), date_to_sql(fill.trade_date), enum_to_sql(fill.side), fill.shares,
      fill.price_scaled, timestamp_to_sql(fill.created_at));
  if (!inserted) return std::unexpected(StoreError(std::move(inserted.error())));
  const int64_t id = app.last_insert_rowid();
  auto event = append_stream_event(app, fill.symbol, fill.trade_date, fill.created_at, StreamFillLink{id});
  if (!event) return std::unexpected(std::move(event.error()));
  return id;
}

StoreResult<std::vector<FillWithPnl>> fills_with_realized_pnl(Connection& app, Connection& market,
                                                              std::optional<protocol::Symbol> symbol,
                                                              base::Date through) {
  auto app_tx = Transaction::begin(app, TransactionKind::Deferred);
  if (!app_tx) return std::unexpected(StoreError(std::move(app_tx.error())));
  auto market_tx = Transaction::begin(market, TransactionKind::Deferred);
  if (!market_tx) return std::unexpected(StoreError(std::move(market_tx.error())));

  auto fills = load_fills(app, symbol, through);
  if (!fills) return std::unexpected(std::move(fills.error()));
  std::vector<FillWithPnl> listed;
  listed.reserve(fills->size());
  for (const auto& [sym, own] : group_fills_by_symbol(std::move(*fills))) {
    auto rows = load_dividends(market, sym, through);
    if (!rows) return std::unexpected(std::move(rows.error()));
    PositionLedger ledger(sym, own, *rows);
    auto applied = apply_events_through(
        ledger, through, [](int64_t) {},
        [&](const FillRecord& fill, const FillEffect& effect) {
          listed.push_back(FillWithPnl{fill, effect.amount_cents, effect.realized_cents});
        });
    if (!applied) return std::unexpected(std::move(applied.error()));
  }
  std::sort(listed.begin(), listed.end(), [](const FillWithPnl& a, const FillWithPnl& b) {
    const auto key = [](const FillWithPnl& f) {
      return std::tie(f.fill.trade_date, f.fill.created_at, f.fill.id);
    };
    return key(a) > key(b);
  });

  if (auto done = market_tx->commit(); !done) return std::unexpected(StoreError(std::move(done.error())));
  if (auto done = app_tx->commit(); !done) return std::unexpected(StoreError(std::move(done.error())));
  return listed;
}

}  // namespace strovant::store
