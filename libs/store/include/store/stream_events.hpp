// The daily event stream of a symbol (`daily_stream_events` of `app.sqlite`): appending an entry, loading
// one day's entries in display order, and the per-day counts of the stream's day list.
//
// An entry is linked to exactly one thing: a booked fill, a chat message, or its own document (the table's
// CHECK holds it to one). Append opens no transaction of its own: every caller appends inside its own
// write. The reads run as single statements on the caller's connection.
#pragma once

#include <cstdint>
#include <vector>

#include "base/date_time.hpp"
#include "protocol/symbol.hpp"
#include "store/error.hpp"
#include "store/rows.hpp"
#include "store/sqlite.hpp"
#include "store/stream_event.hpp"

namespace strovant::store {

// Older names of the link alternatives, kept for the fill and chat writers.
using StreamFillLink = FillEventRef;
using StreamMessageLink = ChatEventRef;

// Inserts one entry for `symbol` on `trade_date` at `occurred_at` and returns its id. A structure, defence
// or invalidation entry stores its document, built before the database is touched; a fill or chat entry
// stores its id. A second entry for the same fill or message fails on the table's UNIQUE constraint.
StoreResult<int64_t> append_stream_event(Connection& conn, const protocol::Symbol& symbol, base::Date trade_date,
                                         const base::DateTime& occurred_at, const DailyStreamEventKind& event);

// The entries of `symbol` on `trade_date`, by `occurred_at`, then by id. All rows or the first failure.
StoreResult<std::vector<StreamEventRow>> load_stream_events(Connection& conn, const protocol::Symbol& symbol,
                                                            base::Date trade_date);

// One summary per day of `symbol`'s stream up to `day`, oldest first; `day` itself is always present (with
// zero counts when it has no entry). A day's summary text is that of its newest signal entry that has not
// been invalidated.
StoreResult<std::vector<StreamDaySummary>> stream_day_summaries(Connection& conn, const protocol::Symbol& symbol,
                                                                base::Date day);

}  // namespace strovant::store
