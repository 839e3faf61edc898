// Opening the two database files: recognising them by their application id, creating a fresh file from its
// schema script, and switching every connection to write-ahead logging.
//
// A file is absent, fresh (application id 0 and no schema object of its own), recognised (its application id
// is the expected one) or foreign. Opening turns an absent or fresh file into a recognised one in one
// committed transaction; a foreign file is refused with "unexpected SQLite database at {path}" and never
// written to. The fresh-file check runs again under "BEGIN IMMEDIATE", so two processes that open the same
// new file at once create its schema once.
//
// Every connection is opened read-write (creating the file), with URI names allowed and without SQLite's
// mutex, a busy timeout of 5000 ms, and `foreign_keys` and `recursive_triggers` on. A connection is used by
// one thread at a time (see store/sqlite.hpp). The database file, and with it its -wal and -shm files, has
// mode 0600 when it is ours, whatever the umask: the data is its owner's alone.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "store/error.hpp"
#include "store/sqlite.hpp"

namespace strovant::store {

// The four ASCII letters of each file's id read as a big-endian 32-bit number.
inline constexpr uint32_t kAppApplicationId = 0x53564150;     // "SVAP", 1398161744
inline constexpr uint32_t kMarketApplicationId = 0x53564D4B;  // "SVMK", 1398164811
inline constexpr int32_t kAppSchemaVersion = 12;
inline constexpr int32_t kMarketSchemaVersion = 0;
inline constexpr int kBusyTimeoutMs = 5000;

// Opens `path`, recognises or initialises it (see above) and returns the connection. `schema_script` runs
// only on a fresh file, after which `application_id` and `user_version` are stamped. On any failure the
// connection is closed and the error returned; a failed creation leaves the file without the script's
// tables and with application id 0.
StoreResult<Connection> open_database(const std::filesystem::path& path, uint32_t application_id,
                                      int32_t user_version, std::string_view schema_script);

// Inside `tx`: true when the file carries `application_id`, false when it is fresh, otherwise
// InvalidInput "unexpected SQLite database at {path}". Writes nothing.
StoreResult<bool> check_database_identity(Transaction& tx, uint32_t application_id,
                                          const std::filesystem::path& path);

// Requests WAL journaling and returns the journal mode that SQLite answers ("wal" when granted).
StoreResult<std::string> enable_wal(Connection& conn);

// `app.sqlite`: opened with its id, version 12 and the application schema, then brought to version 12.
// Its connection runs with `synchronous = FULL`: every commit is on the disk when it returns.
StoreResult<Connection> open_app_db(const std::filesystem::path& path);

// `market.sqlite`: opened with its id, version 0 and the market schema; then the legacy `snapshot_at`
// column of older files is dropped and the selection-index tables are created when missing. Its connection
// runs with `synchronous = NORMAL`: a crash or power loss may drop the newest commits of the cache (which
// is fetched again) but never corrupts the file.
StoreResult<Connection> open_market_db(const std::filesystem::path& path);

// True when `daily_raw` still has the legacy column `snapshot_at`.
StoreResult<bool> market_snapshot_column_exists(Connection& conn);
// Deletes the bars that carry `snapshot_at` and drops the column, once, under the write lock.
StoreResult<void> drop_legacy_snapshot_column(Connection& conn);
// Creates the three selection-index tables that are missing; existing ones keep their rows.
StoreResult<void> create_selection_tables(Connection& conn);

// The file path as text for messages: the bytes as given, with invalid UTF-8 replaced by U+FFFD.
std::string path_display(const std::filesystem::path& path);

}  // namespace strovant::store
