// The chat context document (`chat_messages.context_json`): how far a stock conversation's daily stream and
// holding had been given to the assistant, for the next turn of the same conversation.
//
// Written compact with every key present (`holding` as null when there was none); read with keys in any
// order, unknown keys skipped, a repeated or missing required key refused. The position-action and
// entry-watch documents of the same table are the protocol drafts (protocol/position_action.hpp,
// protocol/entry_watch.hpp), read and written the same way.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>

#include "base/json_record.hpp"
#include "protocol/payload_account.hpp"

namespace strovant::store {

struct ChatContext {
  int64_t event_cursor = 0;  // id of the newest stream entry already given to the assistant
  std::optional<protocol::HoldingDetailRow> holding;

  friend bool operator==(const ChatContext&, const ChatContext&) = default;
};
constexpr auto json_fields(std::type_identity<ChatContext>) {
  using R = ChatContext;
  return base::json_record<R>("ChatContext", base::field("event_cursor", &R::event_cursor),
                              base::field("holding", &R::holding));
}

}  // namespace strovant::store
