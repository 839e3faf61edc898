// Monitor reviews (`monitor_reviews` of `app.sqlite`): the finished AI review turns of a held or watched
// security, automatic or asked for, one row per turn; rows are only ever added.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/date_time.hpp"
#include "protocol/enums.hpp"
#include "protocol/symbol.hpp"
#include "store/error.hpp"
#include "store/rows.hpp"
#include "store/sqlite.hpp"

namespace strovant::store {

struct NewMonitorReview {
  protocol::Symbol symbol;
  base::Date trade_date;
  std::optional<int64_t> event_id;  // the stream event that started the review
  std::string trigger_summary;
  std::string content;
  std::optional<int64_t> thinking_ms;
  std::optional<protocol::ChatFinish> finish;
  bool automatic = false;  // started by the monitor rather than the user
  base::DateTime created_at;
};

// Stores one review in autocommit mode and returns its id.
StoreResult<int64_t> insert_monitor_review(Connection& conn, const NewMonitorReview& review);
// The symbol's reviews of every trade date, newest first (`created_at`, then `id`), at most `limit` of them;
// a negative limit lists all.
StoreResult<std::vector<MonitorReviewRow>> load_monitor_reviews(Connection& conn, const protocol::Symbol& symbol,
                                                                int64_t limit);

}  // namespace strovant::store
