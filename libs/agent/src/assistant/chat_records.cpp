/*
 * Writes a chat scope as JSON: kind "stock" plus the symbol, or kind "account" without one, then
 * the trade date.
 */
#include "agent/assistant/chat_records.hpp"

namespace strovant::agent {

void json_write(base::JsonWriter& w, const ChatScope& scope) {
  w.begin_object();
  if (scope.symbol) {
    w.field("kind", std::string_view("stock"));
    w.field("symbol", *scope.symbol);
  } else {
    w.field("kind", std::string_view("account"));
  }
  w.field("trade_date", scope.trade_date);
  w.end_object();
}

}  // namespace strovant::agent
