/*
 * Stores and reads chat messages grouped into threads, one thread for each pair of symbol text and
 * trade date. Appending creates the thread on demand, inserts the messages in the order given and,
 * when there is a symbol, links each new message into that day's stream events, all inside one
 * write transaction. Loading joins the messages back with the fill booked from them and with their
 * entry-watch activation, neither of which is written here. The two position-action queries answer
 * from the same tables whether a message was booked and whether it carries an action for a given
 * symbol.
 */
#include "store/chat.hpp"

#include <algorithm>

#include "base/json_write.hpp"
#include "store/codec.hpp"
#include "store/stream_events.hpp"

namespace strovant::store {

namespace {

// A missing symbol becomes empty text rather than NULL. SQLite treats NULLs as distinct in a
// unique key and `symbol = NULL` never matches, so with NULL the conflict clause and the thread
// lookup below would both miss an existing thread.
std::string thread_symbol(const std::optional<protocol::Symbol>& symbol) {
  return symbol ? symbol_to_sql(*symbol) : std::string();
}

// An absent document stays nullopt instead of becoming JSON text, because
// position_action_message_matches reads a NULL column as "no action".
template <typename Document>
std::optional<std::string> document_text(const std::optional<Document>& document) {
  if (!document) return std::nullopt;
  return base::to_json(*document);
}

}  // namespace

// Returns the stored rows in input order; the first failing step ends the whole append with its
// error. An empty span still creates the thread and returns an empty vector.
StoreResult<std::vector<ChatMessageRow>> append_chat_messages(Connection& conn,
                                                              const std::optional<protocol::Symbol>& symbol,
                                                              base::Date trade_date,
                                                              std::span<const NewChatMessage> messages) {
  return write_transaction(conn, [&](Connection& c) -> StoreResult<std::vector<ChatMessageRow>> {
    const std::string thread_key = thread_symbol(symbol);
    const std::string date_text = date_to_sql(trade_date);
    if (auto done = c.execute(
            "INSERT INTO chat_threads (symbol, trade_date) VALUES (?1, ?2) ON CONFLICT (symbol, trade_date) DO "
            "NOTHING",
            thread_key, date_text);
        !done) {
      return std::unexpected(StoreError(std::move(done.error())));
    }
    // The id is looked up because DO NOTHING inserts no row for an existing thread, so
    // last_insert_rowid would not name it.
    auto thread_id = c.query_one(
        "SELECT id FROM chat_threads WHERE symbol = ?1 AND trade_date = ?2",
        [](const Row& row) { return row.integer(0); }, thread_key, date_text);
    if (!thread_id) return std::unexpected(StoreError(std::move(thread_id.error())));

    auto insert = c.prepare(
        "INSERT INTO chat_messages (thread_id, role, display_content, wire_content, fact_signature, thinking_ms, "
        "position_action_json, created_at, finish, context_json, entry_watch_json) VALUES (?1, ?2, ?3, ?4, ?5, "
        "?6, ?7, ?8, ?9, ?10, ?11)");
    if (!insert) return std::unexpected(StoreError(std::move(insert.error())));
    std::vector<ChatMessageRow> stored;
    stored.reserve(messages.size());
    for (const NewChatMessage& message : messages) {
      const std::string_view role = message.role == ChatMessageRole::assistant ? "assistant" : "user";
      std::optional<std::string_view> finish;
      if (message.finish) finish = enum_to_sql(*message.finish);
      auto done = insert->execute(*thread_id, role, message.display_content, message.wire_content,
                                  message.fact_signature, message.thinking_ms,
                                  document_text(message.position_action), timestamp_to_sql(message.created_at),
                                  finish, document_text(message.context), document_text(message.entry_watch));
      if (!done) return std::unexpected(StoreError(std::move(done.error())));
      // Read before append_stream_event runs: an insert made there on the same connection would
      // replace this value.
      const int64_t message_id = c.last_insert_rowid();
      if (symbol) {
        auto appended =
            append_stream_event(c, *symbol, trade_date, message.created_at, StreamMessageLink{message_id});
        if (!appended) return std::unexpected(std::move(appended.error()));
      }
      // Built from the input without reading the row back. The fill and activation take their
      // empty values here; load_chat_messages gets them from its joins.
      stored.push_back(ChatMessageRow{.id = message_id,
                                      .thread_id = *thread_id,
                                      .role = message.role,
                                      .display_content = message.display_content,
                                      .wire_content = message.wire_content,
                                      .fact_signature = message.fact_signature,
                                      .thinking_ms = message.thinking_ms,
                                      .position_action = message.position_action,
                                      .created_at = message.created_at,
                                      .finish = message.finish,
                                      .context = message.context,
                                      .entry_watch = message.entry_watch,
                                      .booked_fill = std::nullopt,
                                      .activated = false});
    }
    return stored;
  });
}

// Rows come back by ascending message id, and a thread that does not exist gives an empty vector.
// The LEFT JOINs keep messages that have no fill or activation. The column order has to stay in
// step with chat_message_row.
StoreResult<std::vector<ChatMessageRow>> load_chat_messages(Connection& conn,
                                                            const std::optional<protocol::Symbol>& symbol,
                                                            base::Date trade_date) {
  auto rows = conn.query_all(
      "SELECT m.id, m.thread_id, m.role, m.display_content, m.wire_content, m.fact_signature, m.thinking_ms, "
      "m.position_action_json, m.created_at, m.finish, m.context_json, m.entry_watch_json, f.id, f.side, f.shares, "
      "f.price_scaled, ewa.message_id FROM chat_threads t JOIN chat_messages m ON m.thread_id = t.id LEFT JOIN "
      "position_action_fills paf ON paf.message_id = m.id LEFT JOIN fills f ON f.id = paf.fill_id LEFT JOIN "
      "entry_watch_activations ewa ON ewa.message_id = m.id WHERE t.symbol = ?1 AND t.trade_date = ?2 ORDER BY "
      "m.id",
      chat_message_row, thread_symbol(symbol), date_to_sql(trade_date));
  if (!rows) return std::unexpected(StoreError(std::move(rows.error())));
  return std::move(*rows);
}

// EXISTS yields exactly one row, so an unknown message_id gives false.
StoreResult<bool> position_action_booked(Connection& conn, int64_t message_id) {
  auto booked = conn.query_one(
      "SELECT EXISTS (SELECT 1 FROM position_action_fills WHERE message_id = ?1)",
      [](const Row& row) { return row.flag(0); }, message_id);
  if (!booked) return std::unexpected(StoreError(std::move(booked.error())));
  return *booked;
}

// All three conditions must hold: an assistant message with an action in another symbol's thread
// gives false. The symbol text is compared as stored, so it must have the form symbol_to_sql
// writes. Unlike position_action_booked, an unknown message_id yields no row at all.
StoreResult<bool> position_action_message_matches(Connection& conn, int64_t message_id,
                                                  std::string_view symbol_text) {
  auto matches = conn.query_one(
      "SELECT t.symbol = ?2 AND m.role = 'assistant' AND m.position_action_json IS NOT NULL FROM chat_messages m "
      "JOIN chat_threads t ON t.id = m.thread_id WHERE m.id = ?1",
      [](const Row& row) { return row.flag(0); }, message_id, symbol_text);
  if (!matches) return std::unexpected(StoreError(std::move(matches.error())));
  return *matches;
}

bool has_entry_watch_json_column(std::span<const std::string> column_names) {
  return std::ranges::find(column_names, std::string_view("entry_watch_json")) != column_names.end();
}

}  // namespace strovant::store
