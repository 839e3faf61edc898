// Row decoders of the stored records: each takes one result row and builds one record from its columns, read
// by position in the order of the query's select list (given beside each decoder). Values the query does
// not select (the symbol and trade date of a per-symbol read) come from the caller.
//
// Every column is read with a checked column kind (store/sqlite.hpp, store/codec.hpp); the first column
// that does not hold what its field needs fails the row, and no decoder substitutes a default: an optional
// field is absent only when its column is NULL. Collect a query's rows with `Statement::query_all` (the
// first failure ends the read and drops the rows decoded so far) or step them with `Statement::for_each`.
//
// Pure functions over the row; safe wherever the row is.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/date_time.hpp"
#include "protocol/symbol.hpp"
#include "store/sqlite.hpp"

namespace strovant::store {

// How far an indexed buy point has progressed; a lower value is further along.
enum class FeatureStage : uint8_t { confirmed, retest_ready, retest_watch };
inline constexpr std::string_view kFeatureStageTexts[] = {"confirmed", "retest_ready", "retest_watch"};
constexpr std::span<const std::string_view> wire_texts(FeatureStage) {
  return kFeatureStageTexts;
}

// Who wrote a stored chat message.
enum class ChatMessageRole : uint8_t { user, assistant };
inline constexpr std::string_view kChatMessageRoleTexts[] = {"user", "assistant"};
constexpr std::span<const std::string_view> wire_texts(ChatMessageRole) {
  return kChatMessageRoleTexts;
}

// One day of a symbol's event stream, counted.
struct StreamDaySummary {
  base::Date trade_date;
  uint64_t buys = 0;
  uint64_t sells = 0;
  uint64_t signals = 0;
  uint64_t questions = 0;
  std::optional<std::string> summary;  // the `$.summary` of the day's newest stream event

  friend bool operator==(const StreamDaySummary&, const StreamDaySummary&) = default;
};

// One security of the last market-wide discovery, with its quote at that time.
struct UniverseRow {
  protocol::Symbol symbol;
  std::string name;
  uint64_t price_scale = 100;
  int64_t last_scaled = 0;
  int64_t previous_close_scaled = 0;
  int64_t amount_cents = 0;
  std::optional<int64_t> float_market_value_cents;
  base::DateTime exchange_at;

  friend bool operator==(const UniverseRow&, const UniverseRow&) = default;
};

struct SearchHistoryRow {
  protocol::Symbol symbol;
  base::DateTime viewed_at;

  friend bool operator==(const SearchHistoryRow&, const SearchHistoryRow&) = default;
};

// trade_date, buys, sells, signals, questions, summary
SqliteResult<StreamDaySummary> day_summary_row(const Row& row);
// symbol, name, price_scale, last_scaled, previous_close_scaled, amount_cents, float_market_value_cents,
// exchange_at (the columns of `selection_universe` in table order)
SqliteResult<UniverseRow> universe_row(const Row& row);
// symbol, viewed_at
SqliteResult<SearchHistoryRow> search_history_row(const Row& row);
// A query selecting one symbol column.
SqliteResult<protocol::Symbol> symbol_row(const Row& row);

// Pairs each decoded row with its entry in `entries` (looked up by the row's `symbol`), keeping the rows'
// order. Each entry is taken out of the map when it is paired, so a symbol occurs at most once; rows whose
// symbol has no entry are dropped.
template <typename RowRecord, typename Entry>
std::vector<std::pair<RowRecord, Entry>> keep_watched_dynamics(std::vector<RowRecord> rows,
                                                               std::map<protocol::Symbol, Entry> entries) {
  std::vector<std::pair<RowRecord, Entry>> kept;
  for (RowRecord& row : rows) {
    auto found = entries.find(row.symbol);
    if (found == entries.end()) continue;
    kept.emplace_back(std::move(row), std::move(found->second));
    entries.erase(found);
  }
  return kept;
}

}  // namespace strovant::store
