// Column texts of the values the store keeps in TEXT columns, and their checked readers.
//
// The texts are part of the stored data (files written by one release are read by the next) and are the
// same as the values' JSON texts, so a column and a stored JSON document never disagree:
//   symbol      "600000.SH"
//   date        "2024-01-02"
//   date-time   "2024-01-02T15:00:00", "2024-01-02T09:31:00.250": "%Y-%m-%dT%H:%M:%S%.f", the fraction of
//               a second only when it is not zero, with 3, 6 or 9 digits
//   enumeration its wire text, exactly ("1w", "buy", "main_trend", ...)
// Text comparisons in SQL are chronological because of these fixed-width forms.
//
// Readers never guess: a text that does not read is a conversion failure of its column carrying the cause,
// another storage class (NULL included) an invalid-column-type error, an index beyond the row the
// invalid-column-index error. Writers cannot fail. Pure functions, safe from any thread.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/date_time.hpp"
#include "base/json_read.hpp"
#include "base/wire_text.hpp"
#include "protocol/enums.hpp"
#include "protocol/period.hpp"
#include "protocol/symbol.hpp"
#include "store/sqlite.hpp"

namespace strovant::store {

// ---- writers ----

std::string date_to_sql(base::Date date);
std::string timestamp_to_sql(const base::DateTime& at);
std::string symbol_to_sql(const protocol::Symbol& symbol);

template <base::WireEnum E>
std::string_view enum_to_sql(E value) {
  return base::wire_text(value);
}
inline std::string_view period_to_sql(protocol::Period period) {
  return enum_to_sql(period);
}

// Appends the period as a JSON string: "\"1w\"".
void period_json(protocol::Period period, std::string& out);

// ---- readers ----

SqliteResult<base::Date> date_from_sql(const Row& row, int index);
SqliteResult<base::DateTime> timestamp_from_sql(const Row& row, int index);
SqliteResult<protocol::Symbol> symbol_from_sql(const Row& row, int index);

// An exact, case-sensitive match of the column text against the enumeration's texts. Another text fails
// with the JSON reader's own cause, "unknown variant `BUY`, expected `buy` or `sell`".
template <base::WireEnum E>
SqliteResult<E> enum_from_sql(const Row& row, int index) {
  auto text = row.text_view(index);
  if (!text) return std::unexpected(std::move(text.error()));
  if (auto value = base::parse_wire_text<E>(*text)) return *value;
  return std::unexpected(
      row.conversion_error(index, base::json_unknown_variant(*text, base::wire_texts_of<E>())));
}

// NULL gives none; any other value reads as `enum_from_sql`.
template <base::WireEnum E>
SqliteResult<std::optional<E>> optional_enum_from_sql(const Row& row, int index) {
  if (auto ok = row.check_index(index); !ok) return std::unexpected(std::move(ok.error()));
  if (row.is_null(index)) return std::nullopt;
  return enum_from_sql<E>(row, index);
}

inline SqliteResult<protocol::Period> period_from_sql(const Row& row, int index) {
  return enum_from_sql<protocol::Period>(row, index);
}
inline SqliteResult<protocol::Side> side_from_sql(const Row& row, int index) {
  return enum_from_sql<protocol::Side>(row, index);
}
inline SqliteResult<protocol::Purpose> purpose_from_sql(const Row& row, int index) {
  return enum_from_sql<protocol::Purpose>(row, index);
}
inline SqliteResult<protocol::EntryWatchStatus> entry_watch_status_from_sql(const Row& row, int index) {
  return enum_from_sql<protocol::EntryWatchStatus>(row, index);
}
inline SqliteResult<protocol::ChatFinish> chat_finish_from_sql(const Row& row, int index) {
  return enum_from_sql<protocol::ChatFinish>(row, index);
}

}  // namespace strovant::store
