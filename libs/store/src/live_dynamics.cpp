/*
 * Keeps at most one live dynamic per symbol, each pointing at a row of daily_stream_events, and
 * all for the single day held in dynamics_day. Recording a card rolls the day if needed, claims
 * the dedup key, appends the event and then puts it up as the symbol's dynamic, in one
 * transaction. An invalidation goes the other way: it takes down the dynamic of its card and
 * appends an event of its own. Read marks and deletions here touch only live_dynamics, so the
 * stream keeps its history, and the loaders join the two tables back together.
 */
#include "store/live_dynamics.hpp"

#include "store/codec.hpp"
#include "store/columns.hpp"
#include "store/stream_events.hpp"

namespace strovant::store {

namespace {

constexpr int64_t kNanosPerSecond = base::DateTime::kNanosPerSecond;
// 9 * 3600 + 15 * 60 is 33300 seconds after midnight, which is 09:15.
constexpr int64_t kWindowOpen = (9 * 3600 + 15 * 60) * kNanosPerSecond;
constexpr int64_t kWindowClose = 15 * 3600 * kNanosPerSecond;

// live_dynamic_row reads these columns by position, so the order here and the indexes there must
// change together.
constexpr std::string_view kDynamicColumns =
    "SELECT l.symbol, l.trade_date, l.event_id, l.dynamic_updated_at, e.event_json, l.unread FROM live_dynamics l "
    "JOIN daily_stream_events e ON e.id = l.event_id";

// Moves the error out of `result`, so the caller must return at once and not read it again.
template <typename T>
std::unexpected<StoreError> failed(SqliteResult<T>& result) {
  return std::unexpected(StoreError(std::move(result.error())));
}

}  // namespace

// Both ends count: 15:00:00 exactly is inside, one nanosecond later is outside. Only the time of
// day is tested, not whether the date is a trading day.
bool in_trading_window(const base::DateTime& at) {
  return at.nanos_of_day() >= kWindowOpen && at.nanos_of_day() <= kWindowClose;
}

// An empty optional is a success that stored nothing: the card was outside the window, of a day
// before the stored one, or already recorded. An id means the event was stored, even if a newer
// dynamic kept its place.
StoreResult<std::optional<int64_t>> record_monitor_card(Connection& conn, const AlertDedupKey& key,
                                                        const DailyStreamEventKind& card) {
  const std::optional<base::DateTime> when = monitor_card_time(card);
  if (!when) return invalid_input("expected a monitor card");
  if (!in_trading_window(*when)) return std::nullopt;
  const base::Date card_day = when->date();

  // Immediate takes the write lock up front, so no other writer can slip in between the day check,
  // the dedup claim and the inserts.
  auto tx = Transaction::begin(conn, TransactionKind::Immediate);
  if (!tx) return failed(tx);
  // Every early return below leaves through the guard's rollback, the day roll included.
  auto roll = roll_dynamics_day(conn, card_day);
  if (!roll) return std::unexpected(std::move(roll.error()));
  if (!roll->proceed) return std::nullopt;

  auto recorded = conn.execute(
      "INSERT INTO alert_dedup (symbol, signal_key, kind, created_at) VALUES (?1, ?2, ?3, ?4) ON CONFLICT "
      "(symbol, signal_key, kind) DO NOTHING",
      symbol_to_sql(key.symbol), key.signal_key, key.kind, timestamp_to_sql(key.created_at));
  if (!recorded) return failed(recorded);
  // No row inserted means the key was already claimed. The conflict columns hold no date, so the
  // same key on a later day still counts as a duplicate.
  if (*recorded == 0) return std::nullopt;

  auto id = append_stream_event(conn, key.symbol, card_day, *when, card);
  if (!id) return std::unexpected(std::move(id.error()));

  // An older card stays in the stream but does not displace a newer live dynamic.
  auto shown = conn.execute(
      "INSERT INTO live_dynamics (symbol, trade_date, event_id, unread, dynamic_updated_at) VALUES (?1, ?2, ?3, 1, "
      "?4) ON CONFLICT (symbol) DO UPDATE SET event_id = excluded.event_id, unread = 1, dynamic_updated_at = "
      "excluded.dynamic_updated_at WHERE excluded.dynamic_updated_at >= live_dynamics.dynamic_updated_at",
      symbol_to_sql(key.symbol), date_to_sql(card_day), *id, timestamp_to_sql(*when));
  // The changed-row count is not an error signal. With a dynamic at 10:05, a card of 10:02 changes
  // nothing, while another of 10:05 replaces it and makes it unread again. The update can leave
  // trade_date alone because the roll leaves only rows of card_day.
  if (!shown) return failed(shown);

  if (auto committed = tx->commit(); !committed) return failed(committed);
  return std::optional(*id);
}

StoreResult<bool> record_invalidation_event(Connection& conn, const StreamEventRow& entry,
                                            const protocol::SignalInvalidation& invalidation) {
  const std::optional<std::string_view> key = monitor_card_key(entry.event);
  const std::optional<base::DateTime> triggered = monitor_card_time(entry.event);
  if (!key || !triggered || *key != invalidation.signal_key) return false;
  const base::DateTime& when = invalidation.invalidated_at;
  // For a card triggered at 10:00, an invalidation at 09:50, on another day or at 15:01 is turned
  // away before any transaction opens.
  if (when < *triggered || when.date() != entry.trade_date || !in_trading_window(when)) return false;

  auto tx = Transaction::begin(conn, TransactionKind::Immediate);
  if (!tx) return failed(tx);
  // Checked under the write lock, so two callers cannot both record an invalidation for the same
  // symbol, day and signal key.
  auto seen = conn.query_one(
      "SELECT EXISTS (SELECT 1 FROM daily_stream_events WHERE symbol = ?1 AND trade_date = ?2 AND "
      "json_extract(event_json, '$.kind') = 'invalidation' AND json_extract(event_json, '$.signal_key') = ?3)",
      [](const Row& row) { return row.flag(0); }, symbol_to_sql(entry.symbol), date_to_sql(entry.trade_date),
      invalidation.signal_key);
  if (!seen) return failed(seen);
  if (*seen) return false;

  // When the symbol's dynamic has moved on to a newer card, that one stays.
  auto removed = conn.execute("DELETE FROM live_dynamics WHERE event_id = ?1", entry.id);
  if (!removed) return failed(removed);
  auto id = append_stream_event(conn, entry.symbol, when.date(), when, invalidation);
  if (!id) return std::unexpected(std::move(id.error()));
  if (auto committed = tx->commit(); !committed) return failed(committed);
  return true;
}

// Opens no transaction itself; callers hold one so that the emptied table and the new day land
// together. With Tuesday stored, Monday gives proceed false, Tuesday gives true with 0 deleted,
// and Wednesday clears the table and moves the day.
StoreResult<DynamicsDayRoll> roll_dynamics_day(Connection& conn, base::Date day) {
  auto stored =
      conn.query_optional("SELECT trade_date FROM dynamics_day WHERE id = 1", [](const Row& row) {
        return date_from_sql(row, 0);
      });
  if (!stored) return failed(stored);
  // The outer dereference opens the result, the inner one the optional. With no day row yet, the
  // code falls through and creates it.
  if (*stored && **stored >= day) return DynamicsDayRoll{**stored == day, 0};
  // The dynamics refer to the day row, so they go before it changes.
  auto deleted = conn.execute("DELETE FROM live_dynamics");
  if (!deleted) return failed(deleted);
  auto moved = conn.execute(
      "INSERT INTO dynamics_day (id, trade_date) VALUES (1, ?1) ON CONFLICT (id) DO UPDATE SET trade_date = "
      "excluded.trade_date",
      date_to_sql(day));
  if (!moved) return failed(moved);
  return DynamicsDayRoll{true, *deleted};
}

// Acts only when today is the latest trade date and it is 09:15 or later, with no upper limit.
// Repeating it on the same day returns 0, because the roll finds the day already stored.
StoreResult<int64_t> reset_dynamics_day(Connection& conn, const protocol::MarketClock& clock) {
  const base::DateTime& now = clock.beijing_time;
  if (now.date() != clock.latest_trade_date || now.nanos_of_day() < kWindowOpen) return 0;
  return write_transaction(conn, [&](Connection& c) -> StoreResult<int64_t> {
    auto roll = roll_dynamics_day(c, now.date());
    if (!roll) return std::unexpected(std::move(roll.error()));
    return roll->deleted;
  });
}

StoreResult<bool> mark_symbol_read(Connection& conn, const protocol::Symbol& symbol) {
  // Matching only unread rows makes the count mean real changes: a symbol without a dynamic, or
  // one already read, gives false.
  auto changed = conn.execute("UPDATE live_dynamics SET unread = 0 WHERE symbol = ?1 AND unread = 1",
                              symbol_to_sql(symbol));
  if (!changed) return failed(changed);
  return *changed > 0;
}

StoreResult<int64_t> mark_all_read(Connection& conn) {
  auto changed = conn.execute("UPDATE live_dynamics SET unread = 0 WHERE unread = 1");
  if (!changed) return failed(changed);
  return *changed;
}

// Looks at the event the dynamic points at now, so a symbol that has moved on to another kind of
// event keeps its dynamic. The result is 0 or 1.
StoreResult<int64_t> delete_entry_watch_dynamics(Connection& conn, const protocol::Symbol& symbol) {
  auto deleted = conn.execute(
      "DELETE FROM live_dynamics WHERE symbol = ?1 AND event_id IN (SELECT id FROM daily_stream_events WHERE "
      "symbol = ?1 AND json_extract(event_json, '$.kind') = 'defense' AND json_extract(event_json, '$.alert.kind') "
      "IN ('observation_reached', 'watch_invalidated'))",
      symbol_to_sql(symbol));
  if (!deleted) return failed(deleted);
  return *deleted;
}

StoreResult<std::map<protocol::Symbol, LiveDynamicRow>> load_live_dynamics(Connection& conn) {
  std::map<protocol::Symbol, LiveDynamicRow> out;
  auto stmt = conn.prepare(kDynamicColumns);
  if (!stmt) return failed(stmt);
  auto done = stmt->for_each([&](const Row& row) -> SqliteResult<void> {
    auto dynamic = live_dynamic_row(row);
    if (!dynamic) return std::unexpected(std::move(dynamic.error()));
    // The key needs its own copy because the row, symbol included, is moved into the map as the
    // value.
    protocol::Symbol symbol = dynamic->symbol;
    out.insert_or_assign(std::move(symbol), std::move(*dynamic));
    return {};
  });
  if (!done) return failed(done);
  return out;
}

StoreResult<std::vector<LiveDynamicRow>> load_live_dynamics_of_day(Connection& conn, base::Date trade_date) {
  auto rows = conn.query_all(std::string(kDynamicColumns) +
                                 " WHERE l.trade_date = ?1 ORDER BY l.dynamic_updated_at DESC, l.symbol ASC",
                             live_dynamic_row, date_to_sql(trade_date));
  if (!rows) return failed(rows);
  return std::move(*rows);
}

SqliteResult<LiveDynamicRow> live_dynamic_row(const Row& row) {
  LiveDynamicRow out;
  return ColumnReader(row)
      .read(0, out.symbol, column::symbol)
      .read(1, out.trade_date, column::date)
      .read(2, out.event_id, column::integer)
      .read(3, out.dynamic_updated_at, column::timestamp)
      .read(4, out.event, [](const Row& r, int) { return stream_event_from_sql(r); })
      .read(5, out.unread, column::flag)
      .finish(std::move(out));
}

}  // namespace strovant::store
