/*
 * Converts dates, timestamps and symbols between program values and text columns. The readers pass
 * on a failed column read unchanged and turn text that does not parse into a conversion error for
 * that column, so a bad stored value never becomes a default.
 */
#include "store/codec.hpp"

#include <fmt/format.h>

namespace strovant::store {

std::string date_to_sql(base::Date date) {
  return date.to_string();
}

std::string timestamp_to_sql(const base::DateTime& at) {
  return at.to_iso();
}

std::string symbol_to_sql(const protocol::Symbol& symbol) {
  return protocol::symbol_to_string(symbol);
}

// Appends to `out` and keeps what it already holds. Nothing is escaped, so this relies on
// period_to_sql giving text without quotes or backslashes.
void period_json(protocol::Period period, std::string& out) {
  out += '"';
  out += period_to_sql(period);
  out += '"';
}

SqliteResult<base::Date> date_from_sql(const Row& row, int index) {
  auto text = row.text_view(index);
  if (!text) return std::unexpected(std::move(text.error()));
  if (auto date = base::Date::parse(*text)) return *date;
  return std::unexpected(row.conversion_error(index, fmt::format("invalid date \"{}\"", *text)));
}

SqliteResult<base::DateTime> timestamp_from_sql(const Row& row, int index) {
  auto text = row.text_view(index);
  if (!text) return std::unexpected(std::move(text.error()));
  if (auto at = base::DateTime::parse_iso(*text)) return *at;
  return std::unexpected(row.conversion_error(index, fmt::format("invalid date-time \"{}\"", *text)));
}

SqliteResult<protocol::Symbol> symbol_from_sql(const Row& row, int index) {
  auto text = row.text_view(index);
  if (!text) return std::unexpected(std::move(text.error()));
  auto symbol = protocol::parse_symbol(*text);
  if (!symbol)
    return std::unexpected(row.conversion_error(index, protocol::protocol_error_display(symbol.error())));
  return *symbol;
}

}  // namespace strovant::store
