// The market-wide selection index in `market.sqlite`: the stock universe of the last discovery, the buy
// points found per stock and level, and two meta values (`indexed_count`, `last_synced_at`).
//
// Every operation takes the market-cache connection. Writes of more than one statement are one BEGIN
// IMMEDIATE transaction; a failure leaves the tables as they were.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/date_time.hpp"
#include "protocol/period.hpp"
#include "protocol/symbol.hpp"
#include "store/error.hpp"
#include "store/rows.hpp"
#include "store/sqlite.hpp"

namespace strovant::store {

// The features of one stock on one level, replacing what was indexed for that pair. The rows' own symbol and
// period are not used: the group's are written.
struct SelectionFeatureGroup {
  protocol::Symbol symbol;
  protocol::Period period = protocol::Period::day;
  std::vector<SelectionFeatureRow> rows;
};

// By turnover, largest first, then by symbol text.
StoreResult<std::vector<UniverseRow>> load_selection_universe(Connection& market);
// Every indexed feature, in no particular order.
StoreResult<std::vector<SelectionFeatureRow>> load_selection_features(Connection& market);
// The stored `indexed_count`; when it is missing or not a plain unsigned decimal, the number of distinct
// symbols that have features.
StoreResult<uint64_t> selection_indexed_count(Connection& market);
// The stored `last_synced_at`; none when missing or unreadable.
StoreResult<std::optional<base::DateTime>> selection_last_synced_at(Connection& market);
StoreResult<uint64_t> selection_universe_count(Connection& market);

// Replaces the whole universe and drops the features of stocks no longer in it, in one transaction.
StoreResult<void> replace_selection_universe(Connection& market, std::span<const UniverseRow> rows);
StoreResult<void> set_selection_indexed_count(Connection& market, uint64_t count);
StoreResult<void> set_selection_last_synced_at(Connection& market, const base::DateTime& at);
// Replaces each group's (symbol, level) features, all groups in one transaction; an empty group only clears
// its pair, and no groups at all opens no transaction.
StoreResult<void> replace_selection_features(Connection& market, std::span<const SelectionFeatureGroup> groups);

}  // namespace strovant::store
