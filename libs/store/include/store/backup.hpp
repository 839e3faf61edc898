// Backup and restore of the application database.
//
// A backup is an ordinary SQLite file: a compact copy of `app.sqlite` written by VACUUM INTO, carrying the
// application id SVAP and the schema version of the build that wrote it. A restore does not swap files: the
// live database stays open on its connection, the backup is attached read-only as `snapshot`, checked (its
// application id, SQLite's integrity and foreign-key checks, and a schema equal to the live one once white
// space is ignored), and then, inside one write transaction, every application table is dropped, created
// anew from the schema script and filled from the snapshot, `sqlite_sequence` included, so automatic ids go
// on after the backup's. A refused or failed restore leaves the live data exactly as it was, and the snapshot
// is always detached again.
//
// The caller runs a restore while nothing else uses the live connection. Temporary names are unique within
// the process (one atomic counter for all threads) and reserved by exclusive creation, which settles races
// with other processes; the reserved files belong to the caller.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "store/error.hpp"
#include "store/sqlite.hpp"

namespace strovant::store {

// Writes a consistent, compact copy of the connection's main database to `destination`, which must not
// exist or must be an empty file.
StoreResult<void> vacuum_into(Connection& conn, std::string_view destination);

// Creates a new, empty file ".strovant-backup-{pid}-{counter}" in `directory` and returns its path; a name
// already taken is skipped. Other failures are Io errors.
StoreResult<std::filesystem::path> create_temp_backup_path(const std::filesystem::path& directory);

// Replaces the live application data with that of the backup at `backup`, which must be of the current
// schema version (see above). Refusals are InvalidBackup: "wrong application ID", "integrity_check: {}",
// "foreign_key_check failed", "table, index or trigger schema differs", "{table}: {error}" for a row that
// breaks a constraint of the current schema.
StoreResult<void> restore_from_backup(Connection& live, const std::filesystem::path& backup);

// InvalidBackup "missing live database directory": the live database's directory cannot be found.
StoreError missing_live_directory_error();

// The path as the UTF-8 text bound to SQL; InvalidInput "SQLite backup path must be UTF-8" otherwise.
StoreResult<std::string> backup_path_text(const std::filesystem::path& path);

// How a path text is spelled: Windows paths know drive letters, backslash separators and the extended
// prefixes (\\?\ and \\?\UNC\); on POSIX a backslash is an ordinary file-name byte.
enum class PathStyle : uint8_t { posix, windows };

// The read-only SQLite URI of a file: "file:" and the path with every byte other than ASCII letters, digits
// and - . / : _ ~ percent-encoded, then "?mode=ro". C:\data\x.sqlite gives file:/C:/data/x.sqlite?mode=ro,
// \\?\UNC\server\share\x gives file:////server/share/x?mode=ro, /home/a b gives file:/home/a%20b?mode=ro.
// A POSIX path must be absolute.
std::string read_only_uri(std::string_view path, PathStyle style);

}  // namespace strovant::store
