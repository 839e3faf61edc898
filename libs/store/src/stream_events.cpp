#include "store/stream_events.hpp"

#include <optional>

#include "store/codec.hpp"

namespace strovant::store {

StoreResult<int64_t> append_stream_event(Connection& conn, const protocol::Symbol& symbol, base::Date trade_date,
                                         const base::DateTime& occurred_at, const StreamEventLink& link) {
  std::optional<int64_t> fill_id;
  std::optional<int64_t> message_id;
  if (const auto* fill = std::get_if<StreamFillLink>(&link)) fill_id = fill->fill_id;
  if (const auto* message = std::get_if<StreamMessageLink>(&link)) message_id = message->message_id;
  auto done = conn.execute(
      "INSERT INTO daily_stream_events (symbol, trade_date, occurred_at, event_json, fill_id, message_id) VALUES "
      "(?1, ?2, ?3, ?4, ?5, ?6)",
      symbol_to_sql(symbol), date_to_sql(trade_date), timestamp_to_sql(occurred_at), null, fill_id, message_id);
  if (!done) return std::unexpected(StoreError(std::move(done.error())));
  return conn.last_insert_rowid();
}

}  // namespace strovant::store
