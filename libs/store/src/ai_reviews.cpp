/*
 * Finds the signal entry of a symbol's day that may be reviewed and records a claim on it as a row
 * of `ai_reviews`. The lookup and the claiming INSERT embed the same condition, so they cannot
 * disagree about what is open. The claim takes the write lock first, so what it checks still holds
 * when it inserts.
 */
#include "store/ai_reviews.hpp"

#include <string>

#include <fmt/format.h>

#include "store/codec.hpp"
#include "store/stream_event.hpp"

namespace strovant::store {

namespace {

// The conditions on a candidate entry `c` that both statements share: a signal entry, not invalidated that
// day, not claimed.
const std::string& reviewable_condition() {
  static const std::string sql =
      fmt::format("{} AND {} AND NOT EXISTS (SELECT 1 FROM ai_reviews r WHERE r.event_id = c.id)",
                  kSignalEntryCondition, kNotInvalidatedCondition);
  return sql;
}

// The condition is selected as a column, not used as a filter, so the newest signal entry comes
// back even when it is closed. WHERE admits signal entries only.
const std::string& latest_signal_entry_sql() {
  static const std::string sql = fmt::format(
      "SELECT c.id, {} FROM daily_stream_events c WHERE c.symbol = ?1 AND c.trade_date = ?2 AND "
      "{} ORDER BY c.occurred_at DESC, c.id DESC "
      "LIMIT 1",
      reviewable_condition(), kSignalEntryCondition);
  return sql;
}

const std::string& claim_sql() {
  static const std::string sql = fmt::format(
      "INSERT INTO ai_reviews (event_id, started_at) SELECT c.id, ?4 FROM daily_stream_events c WHERE c.id = ?3 "
      "AND c.symbol = ?1 AND c.trade_date = ?2 AND {} ON CONFLICT (event_id) DO NOTHING",
      reviewable_condition());
  return sql;
}

struct Candidate {
  int64_t id = 0;
  bool reviewable = false;
};

}  // namespace

StoreResult<std::optional<int64_t>> latest_reviewable_event(Connection& conn, const protocol::Symbol& symbol,
                                                            base::Date trade_date) {
  auto newest = conn.query_optional(
      latest_signal_entry_sql(),
      [](const Row& row) -> SqliteResult<Candidate> {
        auto id = row.integer(0);
        if (!id) return std::unexpected(std::move(id.error()));
        auto reviewable = row.flag(1);
        if (!reviewable) return std::unexpected(std::move(reviewable.error()));
        return Candidate{*id, *reviewable};
      },
      symbol_to_sql(symbol), date_to_sql(trade_date));
  if (!newest) return std::unexpected(StoreError(std::move(newest.error())));
  // There is no fallback to an older entry: if entry 8 is the newest and already claimed, an open
  // entry 5 is not offered.
  if (!*newest || !(*newest)->reviewable) return std::optional<int64_t>();
  return std::optional<int64_t>((*newest)->id);
}

StoreResult<bool> claim_ai_review(Connection& conn, const protocol::Symbol& symbol, base::Date trade_date,
                                  int64_t event_id, const base::DateTime& started_at, bool newest_only) {
  auto tx = Transaction::begin(conn, TransactionKind::Immediate);
  if (!tx) return std::unexpected(StoreError(std::move(tx.error())));
  if (newest_only) {
    auto newest = latest_reviewable_event(conn, symbol, trade_date);
    if (!newest) return std::unexpected(std::move(newest.error()));  // `tx` rolls back
    // An empty result also differs from `event_id`, so having nothing to review refuses the claim
    // too. Returning without a commit rolls back.
    if (*newest != event_id) return false;
  }
  auto inserted =
      conn.execute(claim_sql(), symbol_to_sql(symbol), date_to_sql(trade_date), event_id, timestamp_to_sql(started_at));
  if (!inserted) return std::unexpected(StoreError(std::move(inserted.error())));
  if (auto committed = tx->commit(); !committed) return std::unexpected(StoreError(std::move(committed.error())));
  // No inserted row means that the entry does not exist under this symbol and date, is no signal,
  // was invalidated or is already claimed. These are answered with false, not an error.
  return *inserted > 0;
}

}  // namespace strovant::store
