// Schema versions of `app.sqlite`: bringing a file written by an earlier release to version 12, and the
// listing of schema objects that tells two files' schemas apart.
//
// Versions 0 to 11 are migrated in one "BEGIN IMMEDIATE" transaction, straight to 12: no intermediate
// version is ever committed, and the version is written last, so a failure leaves the old file exactly as it
// was. The version is read again under the write lock, so two processes opening the same old file migrate it
// once. Every other version (13 and above, negative) is refused with "unsupported app schema version" and left
// as it is.
//
// After a migration the stored SQL of every table, index and trigger equals that of a fresh file once white
// space is ignored: each step takes its CREATE statements from the application script itself, and the
// columns older files gained are appended in the script's own words (they are the last columns of their
// tables there).
//
// Functions take the connection of their caller, who uses it from one thread at a time.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "store/error.hpp"
#include "store/sqlite.hpp"

namespace strovant::store {

// Brings an application database to version 12 (see above); version 12 returns at once without a
// transaction.
StoreResult<void> migrate_app_schema(Connection& conn);

// One table, index or trigger: its type, name and CREATE statement with every white-space character removed.
struct SchemaObject {
  std::string type;
  std::string name;
  std::string sql;

  friend bool operator==(const SchemaObject&, const SchemaObject&) = default;
};

// The schema objects of `schema` ("main", or the name a database is attached under) that have SQL and whose
// name does not begin with "sqlite_", ordered by type, then name. `schema` is one of our own fixed names,
// never outside text.
StoreResult<std::vector<SchemaObject>> read_schema_objects(Connection& conn, std::string_view schema);

// `sql` with every Unicode White_Space character removed (U+3000 and the other non-ASCII ones included).
std::string strip_white_space(std::string_view sql);

}  // namespace strovant::store
