// AI review claims (`ai_reviews` of `app.sqlite`): a structure or defence entry of a symbol's daily stream
// may be reviewed by the assistant once. The claim is the row; it is never removed.
//
// An entry is reviewable when it is a signal entry (kind "structure" or "defense"), no invalidation of the
// same symbol and day carries its signal key (whatever the times), and it is not claimed yet.
#pragma once

#include <cstdint>
#include <optional>

#include "base/date_time.hpp"
#include "protocol/symbol.hpp"
#include "store/error.hpp"
#include "store/sqlite.hpp"

namespace strovant::store {

// The id of the day's newest signal entry (by `occurred_at`, then id) when it is reviewable; none otherwise.
// An older entry never stands in for an invalidated or claimed newest one.
StoreResult<std::optional<int64_t>> latest_reviewable_event(Connection& conn, const protocol::Symbol& symbol,
                                                            base::Date trade_date);
// Claims the entry in one write transaction: true when the claim was made, false when the entry is not a
// reviewable entry of that symbol and day (or, with `newest_only`, not the day's reviewable entry).
StoreResult<bool> claim_ai_review(Connection& conn, const protocol::Symbol& symbol, base::Date trade_date,
                                  int64_t event_id, const base::DateTime& started_at, bool newest_only);

}  // namespace strovant::store
