/*
 * Adds monitor reviews and reads back the newest ones for a symbol. The read relies on
 * monitor_review_row, which takes columns by position.
 */
#include "store/monitor_reviews.hpp"

#include "store/codec.hpp"

namespace strovant::store {

StoreResult<int64_t> insert_monitor_review(Connection& conn, const NewMonitorReview& review) {
  std::optional<std::string_view> finish;
  if (review.finish) finish = enum_to_sql(*review.finish);
  auto done = conn.execute(
      "INSERT INTO monitor_reviews (symbol, trade_date, event_id, trigger_summary, content, thinking_ms, finish, "
      "automatic, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
      symbol_to_sql(review.symbol), date_to_sql(review.trade_date), review.event_id, review.trigger_summary,
      review.content, review.thinking_ms, finish, review.automatic, timestamp_to_sql(review.created_at));
  if (!done) return std::unexpected(StoreError(std::move(done.error())));
  // The table's id is its rowid, so this is the new review's id. It must be read before another
  // insert on the same connection replaces it.
  return conn.last_insert_rowid();
}

StoreResult<std::vector<MonitorReviewRow>> load_monitor_reviews(Connection& conn, const protocol::Symbol& symbol,
                                                                int64_t limit) {
  // The select list has to keep the order monitor_review_row expects. Sorting by id as well puts
  // the later insert first when two reviews share a created_at. SQLite treats a negative limit as
  // no limit.
  auto rows = conn.query_all(
      "SELECT id, symbol, trade_date, event_id, trigger_summary, content, thinking_ms, finish, automatic, "
      "created_at FROM monitor_reviews WHERE symbol = ?1 ORDER BY created_at DESC, id DESC LIMIT ?2",
      monitor_review_row, symbol_to_sql(symbol), limit);
  if (!rows) return std::unexpected(StoreError(std::move(rows.error())));
  return std::move(*rows);
}

}  // namespace strovant::store
