/*
 * Appends events to daily_stream_events and reads them back by symbol and day, either as rows or
 * as counts per day. Fills and chat messages are kept as ids that point to their own tables, while
 * the other kinds are kept as JSON in the row. The day summary therefore joins fills and
 * chat_messages to learn the side or role.
 */
#include "store/stream_events.hpp"

#include <optional>
#include <string>

#include "store/codec.hpp"

namespace strovant::store {

StoreResult<int64_t> append_stream_event(Connection& conn, const protocol::Symbol& symbol, base::Date trade_date,
                                         const base::DateTime& occurred_at, const DailyStreamEventKind& event) {
  // Empty for fill and chat events, which set one of the ids below instead; a row thus carries
  // either JSON or one id.
  const std::optional<std::string> document = stream_event_json(event);
  std::optional<int64_t> fill_id;
  std::optional<int64_t> message_id;
  if (const auto* fill = std::get_if<FillEventRef>(&event)) fill_id = fill->fill_id;
  if (const auto* message = std::get_if<ChatEventRef>(&event)) message_id = message->message_id;
  auto done = conn.execute(
      "INSERT INTO daily_stream_events (symbol, trade_date, occurred_at, event_json, fill_id, message_id) VALUES "
      "(?1, ?2, ?3, ?4, ?5, ?6)",
      symbol_to_sql(symbol), date_to_sql(trade_date), timestamp_to_sql(occurred_at), document, fill_id, message_id);
  if (!done) return std::unexpected(StoreError(std::move(done.error())));
  // This is the connection's latest insert, so read it before anything else inserts on `conn`.
  return conn.last_insert_rowid();
}

StoreResult<std::vector<StreamEventRow>> load_stream_events(Connection& conn, const protocol::Symbol& symbol,
                                                            base::Date trade_date) {
  auto rows = conn.query_all(
      "SELECT id, occurred_at, fill_id, message_id, event_json FROM daily_stream_events WHERE symbol = ?1 AND "
      "trade_date = ?2 ORDER BY occurred_at ASC, id ASC",
      [&](const Row& row) {
        // The query leaves out symbol and trade date, since both are fixed by its parameters; they
        // are filled in here.
        auto entry = stream_event_row(row);
        if (entry) {
          entry->symbol = symbol;
          entry->trade_date = trade_date;
        }
        return entry;
      },
      symbol_to_sql(symbol), date_to_sql(trade_date));
  if (!rows) return std::unexpected(StoreError(std::move(rows.error())));
  return std::move(*rows);
}

StoreResult<std::vector<StreamDaySummary>> stream_day_summaries(Connection& conn, const protocol::Symbol& symbol,
                                                                base::Date day) {
  const std::string signal(kSignalEntryCondition);
  const std::string live(kNotInvalidatedCondition);
  // A CASE without ELSE gives NULL, which COUNT skips, and the LEFT JOINs keep events that have no
  // fill or message. The UNION adds a zero row when the requested day has no events, so that day
  // is still listed. Signals are counted without the `live` condition, but the summary is taken
  // from the latest signal that meets it.
  const std::string sql =
      "WITH days (trade_date, buys, sells, signals, questions) AS ("
      "SELECT c.trade_date, COUNT(CASE WHEN f.side = 'buy' THEN 1 END), COUNT(CASE WHEN f.side = 'sell' THEN 1 "
      "END), COUNT(CASE WHEN " +
      signal +
      " THEN 1 END), COUNT(CASE WHEN m.role = 'user' THEN 1 END) FROM daily_stream_events c LEFT JOIN fills f ON "
      "f.id = c.fill_id LEFT JOIN chat_messages m ON m.id = c.message_id WHERE c.symbol = ?1 AND c.trade_date <= "
      "?2 GROUP BY c.trade_date "
      "UNION ALL SELECT ?2, 0, 0, 0, 0 WHERE NOT EXISTS (SELECT 1 FROM daily_stream_events WHERE symbol = ?1 AND "
      "trade_date = ?2)) "
      "SELECT d.trade_date, d.buys, d.sells, d.signals, d.questions, (SELECT json_extract(c.event_json, "
      "'$.summary') FROM daily_stream_events c WHERE c.symbol = ?1 AND c.trade_date = d.trade_date AND " +
      signal + " AND " + live +
      " ORDER BY c.occurred_at DESC, c.id DESC LIMIT 1) FROM days d ORDER BY d.trade_date ASC";
  auto rows = conn.query_all(sql, day_summary_row, symbol_to_sql(symbol), date_to_sql(day));
  if (!rows) return std::unexpected(StoreError(std::move(rows.error())));
  return std::move(*rows);
}

}  // namespace strovant::store
