// `ColumnReader`: the body of a row decoder, one column per line, stopping at the first column that fails.
//
//   SqliteResult<SearchHistoryRow> search_history_row(const Row& row) {
//     SearchHistoryRow out;
//     return ColumnReader(row)
//         .read(0, out.symbol, column::symbol)
//         .read(1, out.viewed_at, column::timestamp)
//         .finish(std::move(out));
//   }
//
// The `column::` readers are the store's column kinds; `column::enumeration<E>` and
// `column::optional_enumeration<E>` read any enumeration with wire texts. A reader is any callable
// (const Row&, int index) -> SqliteResult<T>.
#pragma once

#include <optional>
#include <utility>

#include "store/codec.hpp"
#include "store/sqlite.hpp"

namespace strovant::store {

class ColumnReader {
 public:
  explicit ColumnReader(const Row& row) : row_(row) {}

  // Reads column `index` into `field` unless an earlier column failed.
  template <typename T, typename Read>
  ColumnReader& read(int index, T& field, Read&& read) {
    if (!error_) {
      auto value = read(row_, index);
      if (value) {
        field = std::move(*value);
      } else {
        error_ = std::move(value.error());
      }
    }
    return *this;
  }

  bool failed() const { return error_.has_value(); }
  const Row& row() const { return row_; }

  // The record, or the first column failure.
  template <typename Record>
  SqliteResult<std::decay_t<Record>> finish(Record&& record) {
    if (error_) return std::unexpected(std::move(*error_));
    return std::forward<Record>(record);
  }

 private:
  const Row& row_;
  std::optional<SqliteError> error_;
};

namespace column {
inline constexpr auto integer = [](const Row& r, int i) { return r.integer(i); };
inline constexpr auto count = [](const Row& r, int i) { return r.count(i); };
inline constexpr auto optional_integer = [](const Row& r, int i) { return r.optional_integer(i); };
inline constexpr auto flag = [](const Row& r, int i) { return r.flag(i); };
inline constexpr auto real = [](const Row& r, int i) { return r.real(i); };
inline constexpr auto text = [](const Row& r, int i) { return r.text(i); };
inline constexpr auto optional_text = [](const Row& r, int i) { return r.optional_text(i); };
inline constexpr auto symbol = [](const Row& r, int i) { return symbol_from_sql(r, i); };
inline constexpr auto date = [](const Row& r, int i) { return date_from_sql(r, i); };
inline constexpr auto timestamp = [](const Row& r, int i) { return timestamp_from_sql(r, i); };
template <base::WireEnum E>
inline constexpr auto enumeration = [](const Row& r, int i) { return enum_from_sql<E>(r, i); };
template <base::WireEnum E>
inline constexpr auto optional_enumeration =
    [](const Row& r, int i) { return optional_enum_from_sql<E>(r, i); };
}  // namespace column

}  // namespace strovant::store
