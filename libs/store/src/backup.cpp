/*
 * Writes a database copy into a file and restores the application database from one. A restore
 * attaches the backup read-only as `snapshot`, checks it, then rebuilds and refills the live
 * tables inside one immediate transaction, so a failure before the commit leaves the live data as
 * it was. Content that does not qualify is refused as an invalid backup, while most SQLite
 * failures keep their own error.
 */
#include "store/backup.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "store/database.hpp"
#include "store/migrate.hpp"
#include "store/schema.hpp"
#include "utf8.hpp"

namespace strovant::store {

namespace {

// One counter for the whole process: two reservations never try the same name.
std::atomic<uint64_t> temp_name_counter{0};

StoreResult<void> lift(SqliteResult<void> done) {
  if (!done) return std::unexpected(StoreError(std::move(done.error())));
  return {};
}

std::unexpected<StoreError> refuse(std::string text) {
  return std::unexpected(StoreError::invalid_backup(std::move(text)));
}

// Bytes outside this ASCII set are percent-encoded by `read_only_uri`. The slash and the colon
// stay, as they separate directories and follow a drive letter.
bool is_uri_safe(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '/' || c == ':' || c == '_' || c == '~';
}

// Steps of a restore inside its write transaction, with `snapshot` attached: the checks write nothing; the
// live tables change only after all of them passed.
StoreResult<void> check_and_copy(Connection& live) {
  auto id = live.query_one("PRAGMA snapshot.application_id", [](const Row& row) { return row.integer(0); });
  if (!id) return std::unexpected(StoreError(std::move(id.error())));
  // SQLite reports the ID as a signed 32-bit number, so the constant is converted the same way;
  // one with its top bit set would otherwise never match.
  if (*id != static_cast<int32_t>(kAppApplicationId)) return refuse("wrong application ID");

  auto integrity = live.query_one("PRAGMA snapshot.integrity_check", [](const Row& row) { return row.text(0); });
  if (!integrity) return refuse(fmt::format("integrity_check: {}", integrity.error().message()));
  if (*integrity != "ok") return refuse(fmt::format("integrity_check: {}", *integrity));

  auto dangling = live.query_optional("PRAGMA snapshot.foreign_key_check",
                                      [](const Row&) -> SqliteResult<bool> { return true; });
  if (!dangling) return std::unexpected(StoreError(std::move(dangling.error())));
  if (*dangling) return refuse("foreign_key_check failed");

  // White space is not compared: a file migrated from an older release and a fresh one hold the same
  // schema in different layouts.
  auto theirs = read_schema_objects(live, "snapshot");
  if (!theirs) return std::unexpected(std::move(theirs.error()));
  auto ours = read_schema_objects(live, "main");
  if (!ours) return std::unexpected(std::move(ours.error()));
  if (*theirs != *ours) return refuse("table, index or trigger schema differs");

  const auto tables = app_table_names();
  // Tables are dropped in reverse list order and filled in forward order, so a table that refers
  // to an earlier one goes before it and comes back after it. `SELECT *` relies on the schema
  // comparison above: both sides have the same columns in the same order.
  for (auto it = tables.rbegin(); it != tables.rend(); ++it) {
    if (auto done = lift(live.execute_batch(fmt::format("DROP TABLE main.{}", *it))); !done) return done;
  }
  if (auto done = lift(live.execute_batch(app_schema_script())); !done) return done;
  for (std::string_view table : tables) {
    auto copied = live.execute_batch(fmt::format("INSERT INTO main.{0} SELECT * FROM snapshot.{0}", table));
    if (!copied) {
      // A row that breaks a constraint is the backup's fault and is refused with the table's name.
      // The primary code covers the extended ones, such as 275 for a failed CHECK, whose primary
      // code is 19.
      if (copied.error().primary_code() == SQLITE_CONSTRAINT) {
        return refuse(fmt::format("{}: {}", table, copied.error().message()));
      }
      return std::unexpected(StoreError(std::move(copied.error())));
    }
  }
  // The copy leaves counters based on the largest copied id. With ids up to 7 but a stored counter
  // of 12, the next id must be 13, not 8, so that ids of deleted rows are not given out again.
  if (auto done = lift(live.execute_batch("DELETE FROM main.sqlite_sequence; INSERT INTO main.sqlite_sequence "
                                          "(name, seq) SELECT name, seq FROM snapshot.sqlite_sequence;"));
      !done) {
    return done;
  }
  return lift(commit_transaction(live));
}

}  // namespace

StoreResult<void> vacuum_into(Connection& conn, std::string_view destination) {
  // SQLite refuses VACUUM inside an open transaction and a destination file that is not empty.
  auto done = conn.execute("VACUUM INTO ?1", destination);
  if (!done) return std::unexpected(StoreError(std::move(done.error())));
  return {};
}

StoreResult<std::filesystem::path> create_temp_backup_path(const std::filesystem::path& directory) {
  const auto pid = static_cast<long long>(::getpid());
  for (;;) {
    const uint64_t n = temp_name_counter.fetch_add(1);
    std::filesystem::path path = directory / fmt::format(".strovant-backup-{}-{}", pid, n);
    // O_EXCL makes creating the file the reservation itself. A name left over from an earlier
    // process with the same pid gives EEXIST, and the loop tries the next number.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      // A backup holds the whole ledger: the owner's alone, whatever the umask. VACUUM INTO writes into
      // this file and keeps its mode.
      ::fchmod(fd, 0600);
      ::close(fd);
      return path;
    }
    if (errno == EEXIST) continue;
    const int error = errno;
    return std::unexpected(StoreError(IoError{std::strerror(error), error}));
  }
}

StoreError missing_live_directory_error() {
  return StoreError::invalid_backup("missing live database directory");
}

StoreResult<std::string> backup_path_text(const std::filesystem::path& path) {
  const std::string& text = path.native();
  if (!detail::is_valid_utf8(text)) return invalid_input("SQLite backup path must be UTF-8");
  return text;
}

std::string read_only_uri(std::string_view path, PathStyle style) {
  std::string p(path);
  if (style == PathStyle::windows) {
    // The longer prefix is tested first because the shorter one also matches it.
    // `\\?\UNC\srv\s\f.db` becomes `//srv/s/f.db`.
    if (p.starts_with(R"(\\?\UNC\)")) {
      p = "//" + p.substr(8);
    } else if (p.starts_with(R"(\\?\)")) {
      p = p.substr(4);
    }
    for (char& c : p) {
      if (c == '\\') c = '/';
    }
  }
  std::string uri = "file:";
  if (p.starts_with("//")) {
    uri += "//";
  } else if (!p.starts_with("/")) {
    uri += "/";
  }
  for (unsigned char c : p) {
    // Encoding keeps a `?`, `#` or `%` in a file name from being read as URI syntax; the real
    // query is appended after the loop.
    if (is_uri_safe(c)) {
      uri += static_cast<char>(c);
    } else {
      uri += fmt::format("%{:02X}", c);
    }
  }
  uri += "?mode=ro";
  return uri;
}

StoreResult<void> restore_from_backup(Connection& live, const std::filesystem::path& backup) {
  auto text = backup_path_text(backup);
  if (!text) return std::unexpected(std::move(text.error()));
  // A relative POSIX path would read as one below the root once it is a URI.
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(backup, ec);
  if (ec) return std::unexpected(StoreError(IoError{ec.message(), ec.value()}));
  const std::string uri = read_only_uri(absolute.native(), PathStyle::posix);

  // The URI, and with it `mode=ro`, takes effect only on a connection with URI file names enabled.
  if (auto attached = live.execute("ATTACH DATABASE ?1 AS snapshot", uri); !attached) {
    return std::unexpected(StoreError(std::move(attached.error())));
  }
  StoreResult<void> result = lift(live.execute_batch("BEGIN IMMEDIATE"));
  if (result) result = check_and_copy(live);
  // Ends the transaction after a failed step; after a successful copy it is already committed. It
  // must come before DETACH, which SQLite refuses while a transaction is open.
  rollback_quietly(live);
  auto detached = lift(live.execute_batch("DETACH DATABASE snapshot"));
  // The restore's own error takes precedence. A failed detach is reported even though the restored
  // data is already committed.
  if (!result) return result;
  return detached;
}

}  // namespace strovant::store
