// The daily event stream of a symbol (`daily_stream_events` of `app.sqlite`): appending one entry.
//
// An entry is linked to exactly one thing: a booked fill, a chat message, or a stored event document (the
// table's CHECK holds it to one). Opens no transaction of its own: every caller appends inside its own write.
#pragma once

#include <cstdint>
#include <variant>

#include "base/date_time.hpp"
#include "protocol/symbol.hpp"
#include "store/error.hpp"
#include "store/sqlite.hpp"

namespace strovant::store {

// The entry of a booked fill.
struct StreamFillLink {
  int64_t fill_id = 0;
};
// The entry of a chat message.
struct StreamMessageLink {
  int64_t message_id = 0;
};
using StreamEventLink = std::variant<StreamFillLink, StreamMessageLink>;

// Inserts one entry for `symbol` on `trade_date` at `occurred_at` and returns its id.
StoreResult<int64_t> append_stream_event(Connection& conn, const protocol::Symbol& symbol, base::Date trade_date,
                                         const base::DateTime& occurred_at, const StreamEventLink& link);

}  // namespace strovant::store
