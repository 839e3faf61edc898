// Chat threads and messages of `app.sqlite`: one thread per security and trade date (the account
// conversation's symbol is the empty text), messages appended in turns and never changed.
//
// Every message of a stock thread also gets one "chat" entry in the security's daily stream, written in
// the same transaction as the message.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/date_time.hpp"
#include "protocol/entry_watch.hpp"
#include "protocol/enums.hpp"
#include "protocol/position_action.hpp"
#include "protocol/symbol.hpp"
#include "store/chat_documents.hpp"
#include "store/error.hpp"
#include "store/rows.hpp"
#include "store/sqlite.hpp"

namespace strovant::store {

struct NewChatMessage {
  ChatMessageRole role = ChatMessageRole::user;
  std::string display_content;
  std::string wire_content;  // what stands for the message in later turns sent to the assistant
  std::optional<std::string> fact_signature;
  std::optional<int64_t> thinking_ms;
  std::optional<protocol::PositionActionDraft> position_action;
  base::DateTime created_at;
  std::optional<protocol::ChatFinish> finish;
  std::optional<ChatContext> context;
  std::optional<protocol::EntryWatchDraft> entry_watch;
};

// Appends the messages, in order, to the thread of `symbol` (none: the account conversation) and
// `trade_date`, creating the thread when it is missing (also for an empty list), in one write transaction.
// Returns the stored rows, without booked fills or activations.
StoreResult<std::vector<ChatMessageRow>> append_chat_messages(Connection& conn,
                                                              const std::optional<protocol::Symbol>& symbol,
                                                              base::Date trade_date,
                                                              std::span<const NewChatMessage> messages);
// The thread's messages in id order, each with its booked fill and activation; an unknown thread is empty.
StoreResult<std::vector<ChatMessageRow>> load_chat_messages(Connection& conn,
                                                            const std::optional<protocol::Symbol>& symbol,
                                                            base::Date trade_date);

// Whether a fill is linked to the message.
StoreResult<bool> position_action_booked(Connection& conn, int64_t message_id);
// Whether the message is an assistant message with a position action in a thread of `symbol_text`
// ("600000.SH"). A message id that does not exist is the no-rows error, not false.
StoreResult<bool> position_action_message_matches(Connection& conn, int64_t message_id,
                                                  std::string_view symbol_text);

// Whether one of the column names is exactly "entry_watch_json".
bool has_entry_watch_json_column(std::span<const std::string> column_names);

}  // namespace strovant::store
