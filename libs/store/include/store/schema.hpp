// The schemas of the two database files, as SQL scripts.
//
// `app_schema_script()` creates the eighteen STRICT tables of `app.sqlite` with their indexes and triggers,
// parents before children so that every foreign key refers to a table made earlier. Every statement ends
// with a semicolon followed at once by a line feed, and no statement holds that pair inside it (trigger
// bodies put a space after their inner semicolon): `create_schema_table` splits the script there. Tables
// that older files gained a column on keep that column last, so that a migrated file's stored SQL equals a
// fresh file's once white space is ignored.
//
// `market_schema_script()` creates the six cache tables of `market.sqlite`; `selection_index_statements()`
// creates the three selection-index tables if they are missing and runs on every start.
//
// The texts are constants; the functions are safe to call from any thread.
#pragma once

#include <span>
#include <string_view>

#include "store/error.hpp"
#include "store/sqlite.hpp"

namespace strovant::store {

std::string_view app_schema_script();
// The application tables in script order (parents first); a restore drops them in reverse.
std::span<const std::string_view> app_table_names();

// Executes the CREATE TABLE statement of `table` from the application script, inside the caller's
// transaction; its indexes and triggers are not created. `table` must be one of `app_table_names()`.
StoreResult<void> create_schema_table(Connection& conn, std::string_view table);

std::string_view market_schema_script();
std::span<const std::string_view> market_table_names();
std::string_view selection_index_statements();
std::span<const std::string_view> selection_table_names();

}  // namespace strovant::store
