/*
 * Keeps the table of buys and sells and everything that depends on it: monitor plans, the
 * watchlist, stream entries and entry watches. Holdings are not read from a stored total but
 * worked out by replaying a security's fills and dividends, with fills in the app database and
 * dividends and the calendar in the market database. Each write follows the same path: load the
 * fills as they were, change the rows, then let after_fill_change replay both histories and adjust
 * the dependent rows. All of that runs inside fill_write, so a history that fails to replay undoes
 * the whole change.
 */
#include "store/fills.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "store/chat.hpp"
#include "store/codec.hpp"
#include "store/entry_watch.hpp"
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
// ?1 is the date limit in both queries, and the symbol takes ?2, so the date is bound first in
// either case. A NULL date turns the limit off.
constexpr std::string_view kLoadSymbolFills =
    "SELECT id, symbol, trade_date, side, shares, price_scaled, created_at FROM fills\n"
    "         WHERE symbol = ?2 AND (?1 IS NULL OR trade_date <= ?1) ORDER BY trade_date, created_at, id";

// Wraps a SqliteError in a StoreError and moves a good value through, so that query results can be
// returned directly from functions of this layer.
template <typename T>
StoreResult<T> lift(SqliteResult<T> result) {
  if (!result) return std::unexpected(StoreError(std::move(result.error())));
  return std::move(*result);
}

// An empty optional means the calendar has no rows, which is not an error; after_fill_change then
// falls back on the dates of the fills.
StoreResult<std::optional<base::Date>> newest_trading_day(Connection& market) {
  return lift(market.query_optional("SELECT trade_date FROM trade_calendar ORDER BY trade_date DESC LIMIT 1",
                                    [](const Row& row) { return date_from_sql(row, 0); }));
}

// Takes the last element, so it relies on the fills being in the ascending date order that
// load_fills produces.
std::optional<base::Date> last_trade_date(std::span<const FillRecord> fills) {
  if (fills.empty()) return std::nullopt;
  return fills.back().trade_date;
}

}  // namespace

// Rows come back oldest first, by trade date, then creation time, then id. Replays and each use of
// fills.back() in this code depend on that order. Without a symbol the result mixes securities and
// has to be grouped before a replay.
StoreResult<std::vector<FillRecord>> load_fills(Connection& app, std::optional<protocol::Symbol> symbol,
                                                std::optional<base::Date> through) {
  auto stmt = app.prepare(symbol ? kLoadSymbolFills : kLoadFills);
  if (!stmt) return std::unexpected(StoreError(std::move(stmt.error())));
  // Left empty when there is no date limit; it is then bound as the NULL that the queries test
  // for.
  std::optional<std::string> through_text;
  if (through) through_text = date_to_sql(*through);
  if (symbol) return lift(stmt->query_all(fill_row, through_text, symbol_to_sql(*symbol)));
  return lift(stmt->query_all(fill_row, through_text));
}

// Fills are appended in input order, so each group keeps the ledger order it was loaded in. The
// symbol is read as the key before push_back moves the record.
std::map<protocol::Symbol, std::vector<FillRecord>> group_fills_by_symbol(std::vector<FillRecord> fills) {
  std::map<protocol::Symbol, std::vector<FillRecord>> groups;
  for (FillRecord& fill : fills) groups[fill.symbol].push_back(std::move(fill));
  return groups;
}

// Two outcomes are kept apart: a failed query passes its SQLite error on, while a query that finds
// no row becomes FillNotFound with the id asked for.
StoreResult<protocol::Symbol> fill_symbol(Connection& app, int64_t id) {
  auto symbol = app.query_optional("SELECT symbol FROM fills WHERE id = ?1",
                                   [](const Row& row) { return symbol_from_sql(row, 0); }, id);
  if (!symbol) return std::unexpected(StoreError(std::move(symbol.error())));
  if (!*symbol) return std::unexpected(StoreError(FillNotFound{id}));
  return **symbol;
}

// All fills must belong to one security, because dividends are loaded only for the symbol of the
// first fill.
StoreResult<Position> replay_symbol_fills(Connection& market, std::span<const FillRecord> fills,
                                          base::Date date) {
  // Must come before the call to front(), which is undefined on an empty span. No fills simply
  // means an empty position.
  if (fills.empty()) return Position{};
  auto rows = load_dividends(market, fills.front().symbol, date);
  if (!rows) return std::unexpected(std::move(rows.error()));
  return replay_position(fills, *rows, date);
}

// The last field of the result is what may be sold under T+1: shares held less those counted as
// bought today. With 500 held and 200 of them bought today it is 300.
StoreResult<PositionAsOf> position_as_of(Connection& app, Connection& market, const protocol::Symbol& symbol,
                                         base::Date date) {
  auto fills = load_fills(app, symbol, date);
  if (!fills) return std::unexpected(std::move(fills.error()));
  if (fills->empty()) return PositionAsOf{};
  auto position = replay_symbol_fills(market, *fills, date);
  if (!position) return std::unexpected(std::move(position.error()));
  return PositionAsOf{position->opening_fill_id, position->shares, position->shares - position->bought_today};
}

// Must run after the rows have changed, with `before` loaded ahead of the change, and inside the
// caller's transaction, since it writes too. It returns true when the security is still held.
// Going from held to not held drops the plan and puts the security on the watchlist; opening a new
// holding drops a plan left from an earlier one.
StoreResult<bool> after_fill_change(Connection& app, Connection& market, const protocol::Symbol& symbol,
                                    std::span<const FillRecord> before) {
  auto after = load_fills(app, symbol, std::nullopt);
  if (!after) return std::unexpected(std::move(after.error()));
  auto newest = newest_trading_day(market);
  if (!newest) return std::unexpected(std::move(newest.error()));

  std::optional<base::Date> date = *newest;
  // Picks the latest of the newest calendar day and the last fill date in either history, so both
  // replays below cover all their fills. If the calendar ends on Friday and the last fill is dated
  // Monday, the date is Monday.
  for (const auto& candidate : {last_trade_date(before), last_trade_date(*after)}) {
    if (candidate && (!date || *candidate > *date)) date = candidate;
  }
  // Reached only when the calendar is empty and there are no fills before or after the change.
  if (!date) return invalid_input("could not read the changed fill");

  auto rows = load_dividends(market, symbol, *date);
  if (!rows) return std::unexpected(std::move(rows.error()));
  // This replay is the check on the change itself. Removing or shrinking a buy that a later sell
  // needs gives SellLimit here, and the error makes fill_write roll the change back.
  auto now = replay_position(*after, *rows, *date);
  if (!now) return std::unexpected(std::move(now.error()));

  if (now->shares > 0) {
    auto plan = load_monitor_plan(app, symbol);
    if (!plan) return std::unexpected(std::move(plan.error()));
    if (!*plan) return true;
    // A plan belongs to one holding period: one left from a closed period goes when a new one opens.
    auto previous = replay_position(before, *rows, *date);
    // The plan stays when the security was already held, and also when the old history cannot be
    // replayed, since then nothing shows that a new holding period has begun.
    if (!previous || previous->shares > 0) return true;
    if (auto done = delete_monitor_plan(app, symbol); !done) return std::unexpected(std::move(done.error()));
    return true;
  }

  // The old history may itself break the sell limit, for instance when this change is the one that
  // repairs it. That error is tolerated and counts as not held before; all others are passed on.
  auto previous = replay_position(before, *rows, *date);
  bool held_before = false;
  if (previous) {
    held_before = previous->shares > 0;
  } else if (previous.error().kind() != StoreError::Kind::SellLimit) {
    return std::unexpected(std::move(previous.error()));
  }
  // Runs whether or not the security was held before, so no plan outlives the holding.
  if (auto done = delete_monitor_plan(app, symbol); !done) return std::unexpected(std::move(done.error()));
  if (held_before) {
    // A security that was sold out stays in view.
    if (auto listed = insert_watchlist_symbol(app, symbol); !listed)
      return std::unexpected(std::move(listed.error()));
  }
  return false;
}

// Writes two rows, the fill and its stream entry, without a transaction of its own; the caller
// must provide one to keep them together. The id in `fill` is ignored and the id given by the
// table is returned.
StoreResult<int64_t> insert_fill_row(Connection& app, const FillRecord& fill) {
  auto inserted = app.execute(
      "INSERT INTO fills (symbol, trade_date, side, shares, price_scaled, created_at)\n"
      "         VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
      symbol_to_sql(fill.symbol), date_to_sql(fill.trade_date), enum_to_sql(fill.side), fill.shares,
      fill.price_scaled, timestamp_to_sql(fill.created_at));
  if (!inserted) return std::unexpected(StoreError(std::move(inserted.error())));
  // Has to be read right after the insert, because a later insert on the same connection, such as
  // one for the stream entry, would replace the value.
  const int64_t id = app.last_insert_rowid();
  auto event = append_stream_event(app, fill.symbol, fill.trade_date, fill.created_at, StreamFillLink{id});
  if (!event) return std::unexpected(std::move(event.error()));
  return id;
}

// Profit on a sell depends on the earlier fills of that security, so each one is replayed from its
// first fill, even though the result is a single list across securities.
StoreResult<std::vector<FillWithPnl>> fills_with_realized_pnl(Connection& app, Connection& market,
                                                              std::optional<protocol::Symbol> symbol,
                                                              base::Date through) {
  // Deferred transactions take no write lock, but from the first read on each gives a steady view
  // of its database, so the fills and dividends cannot shift between securities in the loop.
  auto app_tx = Transaction::begin(app, TransactionKind::Deferred);
  if (!app_tx) return std::unexpected(StoreError(std::move(app_tx.error())));
  auto market_tx = Transaction::begin(market, TransactionKind::Deferred);
  if (!market_tx) return std::unexpected(StoreError(std::move(market_tx.error())));

  auto fills = load_fills(app, symbol, through);
  if (!fills) return std::unexpected(std::move(fills.error()));
  std::vector<FillWithPnl> listed;
  // The count is read here because the loop below moves the fills into groups.
  listed.reserve(fills->size());
  for (const auto& [sym, own] : group_fills_by_symbol(std::move(*fills))) {
    auto rows = load_dividends(market, sym, through);
    if (!rows) return std::unexpected(std::move(rows.error()));
    PositionLedger ledger(sym, own, *rows);
    // The dividend callback does nothing: cash from dividends belongs to no single fill and so
    // does not appear in this list.
    auto applied = apply_events_through(
        ledger, through, [](int64_t) {},
        [&](const FillRecord& fill, const FillEffect& effect) {
          listed.push_back(FillWithPnl{fill, effect.amount_cents, effect.realized_cents});
        });
    if (!applied) return std::unexpected(std::move(applied.error()));
  }
  // The loop yields one security after another, so the list is sorted again across all of them,
  // newest first. Fills with equal date and creation time are ordered by id: 8 comes before 7.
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

// ---- fill writes ----

namespace strovant::store {

namespace {

// Runs `body` inside the two transactions of a fill write and commits the market file first.
template <typename Body>
auto fill_write(Connection& app, Connection& market, Body&& body) -> std::invoke_result_t<Body&> {
  using Result = std::invoke_result_t<Body&>;
  // Immediate takes the write lock on the app database at once, so no other writer can alter the
  // fills between the body's first read and its writes. The market transaction starts as Deferred
  // and takes no lock until it is used.
  auto app_tx = Transaction::begin(app, TransactionKind::Immediate);
  if (!app_tx) return Result(std::unexpect, StoreError(std::move(app_tx.error())));
  auto market_tx = Transaction::begin(market, TransactionKind::Deferred);
  if (!market_tx) return Result(std::unexpect, StoreError(std::move(market_tx.error())));
  Result result = body();
  if (!result) return result;  // both roll back
  // If this commit fails, the function returns before the app commit, so the fill change is not
  // kept either.
  if (auto done = market_tx->commit(); !done) return Result(std::unexpect, StoreError(std::move(done.error())));
  if (auto done = app_tx->commit(); !done) return Result(std::unexpect, StoreError(std::move(done.error())));
  return result;
}

// A card can be used only when it exists, matches the fill's symbol and has not been booked yet.
// The checks run in that order, so a card for another security is reported as a mismatch even if
// it was booked.
StoreResult<void> check_card(Connection& app, const FillRecord& fill, int64_t message_id) {
  auto matches = position_action_message_matches(app, message_id, symbol_to_sql(fill.symbol));
  if (!matches) {
    // A missing message shows up as a NoRows error. It is turned into "no match" so that the
    // caller gets the readable message below; other failures are passed on as they are.
    const SqliteError* sql = matches.error().get_if<SqliteError>();
    if (!sql || sql->kind() != SqliteError::Kind::NoRows) return std::unexpected(std::move(matches.error()));
    matches = false;
  }
  if (!*matches) return invalid_input("关联的仓位确认卡不存在或标的不匹配");
  auto booked = position_action_booked(app, message_id);
  if (!booked) return std::unexpected(std::move(booked.error()));
  if (*booked) return invalid_input("该仓位确认卡已入账，请勿重复提交");
  return {};
}

// Removes the entire history of the security, closed periods included. Callers need to have loaded
// the old fills first, since after_fill_change still compares against them.
StoreResult<void> delete_symbol_fills(Connection& app, const protocol::Symbol& symbol) {
  // The stream entries and card links go with their fills (ON DELETE CASCADE).
  auto done = app.execute("DELETE FROM fills WHERE symbol = ?1", symbol_to_sql(symbol));
  if (!done) return std::unexpected(StoreError(std::move(done.error())));
  return {};
}

// Checks the whole list before a transaction is opened, stopping at the first bad row. A repeated
// symbol is refused because the second row would rebuild the holding that the first one had just
// written.
StoreResult<void> check_import(std::span<const HoldingsImportRow> rows, const base::DateTime& now) {
  std::vector<protocol::Symbol> seen;
  for (const HoldingsImportRow& row : rows) {
    if (std::ranges::find(seen, row.symbol) != seen.end()) {
      return invalid_input(fmt::format("{}: 导入列表中存在重复标的", row.symbol));
    }
    seen.push_back(row.symbol);
    // Tested ahead of validate_fill so that a zero or negative value gets a message worded for
    // imports.
    if (row.shares < 1 || row.cost_price_scaled < 1) {
      return invalid_input(fmt::format("{}: 导入持仓股数与成本价必须大于 0", row.symbol));
    }
    // A trial buy that is never stored. It puts the row under the same lot rules as a normal buy,
    // so 150 shares of a security traded in steps of 100 are refused.
    const FillRecord buy{0, row.symbol, row.trade_date, Side::buy, row.shares, row.cost_price_scaled, now};
    if (auto valid = validate_fill(buy); !valid) return valid;
  }
  return {};
}

// Replace mode: closes every held security that the import leaves out.
StoreResult<void> close_missing_holdings(Connection& app, Connection& market,
                                         std::span<const HoldingsImportRow> rows, const base::DateTime& now,
                                         base::Date today) {
  auto all = load_fills(app, std::nullopt, std::nullopt);
  if (!all) return std::unexpected(std::move(all.error()));
  for (const auto& [symbol, fills] : group_fills_by_symbol(std::move(*all))) {
    const protocol::Symbol& s = symbol;
    if (std::ranges::any_of(rows, [&](const HoldingsImportRow& row) { return row.symbol == s; })) continue;
    // Fills may be dated after today. Closing on the later of the two days keeps the closing sell
    // from being replayed before the buys it sells.
    const base::Date end = std::max(fills.back().trade_date, today);
    auto position = replay_symbol_fills(market, fills, end);
    if (!position) return std::unexpected(std::move(position.error()));
    if (position->shares <= 0) continue;
    // The closing sell covers all shares, but those bought on the same day cannot be sold. With
    // 300 held and 100 bought that day only 200 are available, so a sell of 300 would fail.
    if (position->bought_today > 0 && position->current_day == end) {
      // A sell on that day would break T+1: the whole history goes instead.
      if (auto done = delete_symbol_fills(app, symbol); !done) return done;
    } else {
      auto average = average_price_scaled(position->cost_cents, position->shares, symbol);
      if (!average) return std::unexpected(std::move(average.error()));
      // Selling at the average cost closes the holding with a result near zero. The price is
      // raised to at least 1 because a fill needs a positive price, and a very low cost can round
      // to 0.
      const FillRecord close{0, symbol, end, Side::sell, position->shares, std::max<int64_t>(1, *average), now};
      if (auto id = insert_fill_row(app, close); !id) return std::unexpected(std::move(id.error()));
    }
    // Called after either branch with the fills as they were. Both leave nothing held, so the plan
    // goes and the security is put on the watchlist.
    if (auto checked = after_fill_change(app, market, symbol, fills); !checked) {
      return std::unexpected(std::move(checked.error()));
    }
  }
  return {};
}

// Brings one security to the imported share count and cost. An equal holding is left alone, a
// different one is replaced by a single buy, and a security not held gets a new buy after its
// closed history.
StoreResult<void> import_row(Connection& app, Connection& market, const HoldingsImportRow& row,
                             base::Date default_date, const base::DateTime& now, base::Date today) {
  // A row dated today or later is booked on the default date instead. That is normally an earlier
  // day, so the imported shares do not count as bought today.
  const base::Date date = row.trade_date < today ? row.trade_date : default_date;
  auto fills = load_fills(app, row.symbol, std::nullopt);
  if (!fills) return std::unexpected(std::move(fills.error()));
  Position held;
  if (!fills->empty()) {
    // Takes the latest of the three dates so that the replay includes future-dated fills and
    // dividends up to today.
    const base::Date through = std::max({today, date, fills->back().trade_date});
    auto replayed = replay_symbol_fills(market, *fills, through);
    if (!replayed) return std::unexpected(std::move(replayed.error()));
    held = *replayed;
  }
  FillRecord buy{0, row.symbol, date, Side::buy, row.shares, row.cost_price_scaled, now};
  if (held.shares != 0) {
    auto average = average_price_scaled(held.cost_cents, held.shares, row.symbol);
    if (!average) return std::unexpected(std::move(average.error()));
    // Reading back() is valid here, since held shares can only come from a non-empty list. A
    // holding last traded today is rebuilt even when the numbers agree, because some of its shares
    // may still be locked by T+1.
    if (held.shares == row.shares && *average == row.cost_price_scaled && fills->back().trade_date < today) {
      return {};  // already in the ledger
    }
    // Re-based to one buy at the imported cost.
    if (auto done = delete_symbol_fills(app, row.symbol); !done) return done;
  } else if (!fills->empty() && fills->back().trade_date > date) {
    // The security was sold out after the chosen date. A buy placed earlier would land in the
    // middle of that closed history, so it moves to the last fill's date or later: with a chosen
    // date of Tuesday and a last sell on Wednesday, it is booked on Wednesday at the earliest.
    buy.trade_date = std::max(fills->back().trade_date, row.trade_date);
  }
  if (auto id = insert_fill_row(app, buy); !id) return std::unexpected(std::move(id.error()));
  // Receives the fills loaded before the delete and insert, so it can tell a new holding from one
  // that was only rebuilt.
  if (auto checked = after_fill_change(app, market, row.symbol, *fills); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  return promote_entry_watch(app, row.symbol, std::nullopt, now);
}

}  // namespace

// Returns the stored record with its new id. A failure at any later step, even a plan that does
// not fit, also takes back the fill row, its stream entry and the card link.
StoreResult<FillRecord> book_fill(Connection& app, Connection& market, const FillRecord& fill,
                                  const std::optional<protocol::MonitorPlan>& plan,
                                  std::optional<int64_t> source_message_id) {
  // The table assigns the id; one that is already set suggests an existing fill, which belongs to
  // rewrite_fill.
  if (fill.id != 0) return invalid_input("new fill ID must be 0");
  if (auto valid = validate_fill(fill); !valid) return std::unexpected(std::move(valid.error()));
  return fill_write(app, market, [&]() -> StoreResult<FillRecord> {
    if (source_message_id) {
      if (auto card = check_card(app, fill, *source_message_id); !card) {
        return std::unexpected(std::move(card.error()));
      }
    }
    // Must be read before the insert, otherwise the old and new histories would be the same and a
    // newly opened holding would go unnoticed.
    auto before = load_fills(app, fill.symbol, std::nullopt);
    if (!before) return std::unexpected(std::move(before.error()));
    // The row and its stream entry are written together.
    auto id = insert_fill_row(app, fill);
    if (!id) return std::unexpected(std::move(id.error()));
    FillRecord stored = fill;
    stored.id = *id;
    if (source_message_id) {
      auto linked = app.execute("INSERT INTO position_action_fills (message_id, fill_id) VALUES (?1, ?2)",
                                *source_message_id, *id);
      if (!linked) return std::unexpected(StoreError(std::move(linked.error())));
    }
    // validate_fill does not look at the shares held. A sell that is too large, or a back-dated
    // one that starves a later sell, is found by the replay in this call.
    auto held = after_fill_change(app, market, fill.symbol, *before);
    if (!held) return std::unexpected(std::move(held.error()));
    // The plan is saved only after after_fill_change, which deletes an old plan when a new holding
    // opens and would otherwise delete this one as well.
    if (plan) {
      if (plan->symbol != fill.symbol) return invalid_input("fill and plan symbols differ");
      if (!*held) return invalid_input("仅当前持仓标的需要设置布防计划");
      if (auto saved = upsert_monitor_plan(app, *plan); !saved) return std::unexpected(std::move(saved.error()));
    }
    // Only a buy that leaves the security held promotes its entry watch; a sell, or a back-dated
    // buy in a period that has since closed, does not.
    if (*held && fill.side == Side::buy) {
      if (auto promoted = promote_entry_watch(app, fill.symbol, plan, fill.created_at); !promoted) {
        return std::unexpected(std::move(promoted.error()));
      }
    }
    return stored;
  });
}

// Changes a fill in place, keeping its id, and may move it to another security. A move alters two
// histories, so both are loaded before the update and both are checked after it.
StoreResult<void> rewrite_fill(Connection& app, Connection& market, const FillRecord& fill) {
  if (auto valid = validate_fill(fill); !valid) return valid;
  return fill_write(app, market, [&]() -> StoreResult<void> {
    // Reads the stored symbol, because `fill` already carries the new one. An unknown id ends here
    // with FillNotFound.
    auto old_symbol = fill_symbol(app, fill.id);
    if (!old_symbol) return std::unexpected(std::move(old_symbol.error()));
    auto old_fills = load_fills(app, *old_symbol, std::nullopt);
    if (!old_fills) return std::unexpected(std::move(old_fills.error()));
    const bool moved = *old_symbol != fill.symbol;
    std::vector<FillRecord> new_fills;
    if (moved) {
      auto loaded = load_fills(app, fill.symbol, std::nullopt);
      if (!loaded) return std::unexpected(std::move(loaded.error()));
      new_fills = std::move(*loaded);
    }
    auto updated = app.execute(
        "UPDATE fills SET symbol = ?2, trade_date = ?3, side = ?4, shares = ?5, price_scaled = ?6, created_at = ?7 "
        "WHERE id = ?1",
        fill.id, symbol_to_sql(fill.symbol), date_to_sql(fill.trade_date), enum_to_sql(fill.side), fill.shares,
        fill.price_scaled, timestamp_to_sql(fill.created_at));
    if (!updated) return std::unexpected(StoreError(std::move(updated.error())));
    // Checks the security the fill used to belong to. After a move, this is where later sells that
    // relied on the fill are found to be uncovered.
    if (auto checked = after_fill_change(app, market, *old_symbol, *old_fills); !checked) {
      return std::unexpected(std::move(checked.error()));
    }
    if (moved) {
      if (auto checked = after_fill_change(app, market, fill.symbol, new_fills); !checked) {
        return std::unexpected(std::move(checked.error()));
      }
    }
    // The stream entry holds its own copy of the symbol, date and time, so it is updated along
    // with the fill to stay under the right day.
    auto event = app.execute(
        "UPDATE daily_stream_events SET symbol = ?2, trade_date = ?3, occurred_at = ?4 WHERE fill_id = ?1", fill.id,
        symbol_to_sql(fill.symbol), date_to_sql(fill.trade_date), timestamp_to_sql(fill.created_at));
    if (!event) return std::unexpected(StoreError(std::move(event.error())));
    return {};
  });
}

// The symbol and old fills are read first, since neither can be found once the row is gone.
// Deleting a buy that a later sell depends on fails in after_fill_change, and the row stays.
StoreResult<void> delete_fill_row(Connection& app, Connection& market, int64_t id) {
  return fill_write(app, market, [&]() -> StoreResult<void> {
    auto symbol = fill_symbol(app, id);
    if (!symbol) return std::unexpected(std::move(symbol.error()));
    auto before = load_fills(app, *symbol, std::nullopt);
    if (!before) return std::unexpected(std::move(before.error()));
    if (auto done = app.execute("DELETE FROM fills WHERE id = ?1", id); !done) {
      return std::unexpected(StoreError(std::move(done.error())));
    }
    auto checked = after_fill_change(app, market, *symbol, *before);
    if (!checked) return std::unexpected(std::move(checked.error()));
    return {};
  });
}

// Both modes write the listed rows; replace mode also closes each holding that is not listed. It
// all happens in one transaction, so one failing row leaves the ledger as it was. The result is
// the number of rows given, including those already in the ledger.
StoreResult<uint64_t> replace_holdings(Connection& app, Connection& market, std::span<const HoldingsImportRow> rows,
                                       HoldingsImportMode mode, const base::DateTime& now, base::Date today) {
  if (auto checked = check_import(rows, now); !checked) return std::unexpected(std::move(checked.error()));
  auto previous = previous_trading_day(market, today);
  if (!previous) return std::unexpected(std::move(previous.error()));
  // The default date is the previous trading day, or the previous calendar day when none is found.
  // It stays at today only if no earlier date exists.
  base::Date default_date = today;
  if (*previous) {
    default_date = **previous;
  } else if (auto before = previous_calendar_day(today)) {
    default_date = *before;
  }
  return fill_write(app, market, [&]() -> StoreResult<uint64_t> {
    if (mode == HoldingsImportMode::replace) {
      if (auto closed = close_missing_holdings(app, market, rows, now, today); !closed) {
        return std::unexpected(std::move(closed.error()));
      }
    }
    for (const HoldingsImportRow& row : rows) {
      if (auto imported = import_row(app, market, row, default_date, now, today); !imported) {
        return std::unexpected(std::move(imported.error()));
      }
    }
    return static_cast<uint64_t>(rows.size());
  });
}

// Returns false without saving when the security is not held on the given day, which is an answer
// rather than an error. The position is worked out inside the same write transaction as the save,
// so the two belong together.
StoreResult<bool> save_held_monitor_plan(Connection& app, Connection& market, base::Date day,
                                         const protocol::MonitorPlan& plan) {
  return write_transaction(app, [&](Connection&) -> StoreResult<bool> {
    auto position = position_as_of(app, market, plan.symbol, day);
    if (!position) return std::unexpected(std::move(position.error()));
    if (position->total_shares <= 0) return false;
    if (auto saved = upsert_monitor_plan(app, plan); !saved) return std::unexpected(std::move(saved.error()));
    return true;
  });
}

// load_fills returns the oldest fill first; the list is reversed to put the newest first.
StoreResult<std::vector<FillRecord>> fills_of_symbol(Connection& app, const protocol::Symbol& symbol) {
  auto fills = load_fills(app, symbol, std::nullopt);
  if (!fills) return fills;
  std::ranges::reverse(*fills);
  return fills;
}

}  // namespace strovant::store
