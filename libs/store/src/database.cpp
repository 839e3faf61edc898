#include "store/database.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

#include <fmt/format.h>

#include "store/migrate.hpp"
#include "store/schema.hpp"
#include "utf8.hpp"

namespace strovant::store {

namespace {

SqliteResult<int64_t> read_integer_pragma(Connection& conn, std::string_view sql) {
  return conn.query_one(sql, [](const Row& row) { return row.integer(0); });
}

StoreResult<void> set_header_integers(Connection& conn, uint32_t application_id, int32_t user_version) {
  // Pragma assignments take no parameters. Both numbers are our own constants, never outside input, and
  // are written as the signed 32-bit values SQLite keeps in the header.
  const std::string sql = fmt::format("PRAGMA application_id = {}; PRAGMA user_version = {};",
                                      static_cast<int32_t>(application_id), user_version);
  if (auto done = conn.execute_batch(sql); !done) return std::unexpected(StoreError(std::move(done.error())));
  return {};
}

// Gives the file at `path` the mode 0600 when it is ours, creating it (empty) with that mode when `create`
// is set and it is missing. Nothing happens to a file of another owner, and a failure is left to SQLite's
// own open to report.
void keep_private(const std::string& path, bool create) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), 0600);
  if (fd < 0) return;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 07777) != 0600) {
    ::fchmod(fd, 0600);
  }
  ::close(fd);
}

// How long a commit waits for the disk. Under write-ahead logging, NORMAL leaves the log's sync to the
// checkpoints: a crash or power loss can lose the newest commits but never corrupts the file. FULL syncs the
// log on every commit, so a commit that returned is on the disk.
StoreResult<void> set_synchronous(Connection& conn, std::string_view level) {
  // Pragma assignments take no parameters; `level` is one of our two constants.
  if (auto done = conn.execute_batch(fmt::format("PRAGMA synchronous = {}", level)); !done) {
    return std::unexpected(StoreError(std::move(done.error())));
  }
  return {};
}

StoreResult<Connection> connect(const std::filesystem::path& path) {
  if (path.empty()) return std::unexpected(StoreError(IoError{"cannot make an empty path absolute", 0}));
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  if (ec) return std::unexpected(StoreError(IoError{ec.message(), ec.value()}));

  // Holdings, fills, theses and chats are for the owner alone, whatever the umask: the file exists with
  // mode 0600 before SQLite opens it, and SQLite gives its -wal and -shm files the mode of the database
  // file. Those two left by an older run with wider modes are tightened as well.
  // A name SQLite refuses (a NUL byte, not UTF-8) is left for its refusal; nothing is created for it.
  const std::string name = absolute.string();
  if (name.find('\0') == std::string::npos && detail::is_valid_utf8(name)) {
    keep_private(name, true);
    keep_private(name + "-wal", false);
    keep_private(name + "-shm", false);
  }

  auto conn = Connection::open(name);
  if (!conn) return std::unexpected(StoreError(std::move(conn.error())));
  if (auto set = conn->set_busy_timeout(kBusyTimeoutMs); !set)
    return std::unexpected(StoreError(std::move(set.error())));
  if (auto set = conn->execute_batch("PRAGMA foreign_keys = 1; PRAGMA recursive_triggers = 1;"); !set) {
    return std::unexpected(StoreError(std::move(set.error())));
  }
  return std::move(*conn);
}

}  // namespace

std::string path_display(const std::filesystem::path& path) {
  return detail::lossy_utf8(path.native());
}

StoreResult<bool> check_database_identity(Transaction& tx, uint32_t application_id,
                                          const std::filesystem::path& path) {
  Connection& conn = tx.connection();
  auto found = read_integer_pragma(conn, "PRAGMA application_id");
  if (!found) return std::unexpected(StoreError(std::move(found.error())));
  const auto found_id = static_cast<uint32_t>(static_cast<int32_t>(*found));
  if (found_id == application_id) return true;

  auto object =
      conn.query_optional("SELECT name FROM main.sqlite_schema WHERE substr(name, 1, 7) <> 'sqlite_' LIMIT 1",
                          [](const Row&) -> SqliteResult<bool> { return true; });
  if (!object) return std::unexpected(StoreError(std::move(object.error())));
  if (found_id == 0 && !*object) return false;
  return invalid_input(fmt::format("unexpected SQLite database at {}", path_display(path)));
}

StoreResult<std::string> enable_wal(Connection& conn) {
  auto mode = conn.query_one("PRAGMA journal_mode = WAL", [](const Row& row) { return row.text(0); });
  if (!mode) return std::unexpected(StoreError(std::move(mode.error())));
  return std::move(*mode);
}

StoreResult<Connection> open_database(const std::filesystem::path& path, uint32_t application_id,
                                      int32_t user_version, std::string_view schema_script) {
  auto conn = connect(path);
  if (!conn) return conn;

  bool recognised = false;
  {
    auto tx = Transaction::begin(*conn, TransactionKind::Deferred);
    if (!tx) return std::unexpected(StoreError(std::move(tx.error())));
    auto identity = check_database_identity(*tx, application_id, path);
    if (!identity) return std::unexpected(std::move(identity.error()));
    if (auto done = tx->commit(); !done) return std::unexpected(StoreError(std::move(done.error())));
    recognised = *identity;
  }

  auto mode = enable_wal(*conn);
  if (!mode) return std::unexpected(std::move(mode.error()));
  if (*mode != "wal") {
    return invalid_input(fmt::format("cannot enable WAL at {}: {}", path_display(path), *mode));
  }
  if (recognised) return conn;

  // Fresh: create under the write lock, unless another process finished the creation in the meantime.
  auto tx = Transaction::begin(*conn, TransactionKind::Immediate);
  if (!tx) return std::unexpected(StoreError(std::move(tx.error())));
  auto identity = check_database_identity(*tx, application_id, path);
  if (!identity) return std::unexpected(std::move(identity.error()));
  if (!*identity) {
    if (auto done = conn->execute_batch(schema_script); !done)
      return std::unexpected(StoreError(std::move(done.error())));
    if (auto done = set_header_integers(*conn, application_id, user_version); !done) {
      return std::unexpected(std::move(done.error()));
    }
  }
  if (auto done = tx->commit(); !done) return std::unexpected(StoreError(std::move(done.error())));
  return conn;
}

StoreResult<Connection> open_app_db(const std::filesystem::path& path) {
  auto conn = open_database(path, kAppApplicationId, kAppSchemaVersion, app_schema_script());
  if (!conn) return conn;
  // The user's own records: every commit waits for the disk, whatever the library's default.
  if (auto set = set_synchronous(*conn, "FULL"); !set) return std::unexpected(std::move(set.error()));
  if (auto migrated = migrate_app_schema(*conn); !migrated)
    return std::unexpected(std::move(migrated.error()));
  return conn;
}

StoreResult<bool> market_snapshot_column_exists(Connection& conn) {
  auto exists =
      conn.query_one("SELECT EXISTS(SELECT 1 FROM pragma_table_info('daily_raw') WHERE name = 'snapshot_at')",
                     [](const Row& row) { return row.flag(0); });
  if (!exists) return std::unexpected(StoreError(std::move(exists.error())));
  return *exists;
}

StoreResult<void> drop_legacy_snapshot_column(Connection& conn) {
  auto exists = market_snapshot_column_exists(conn);
  if (!exists) return std::unexpected(std::move(exists.error()));
  if (!*exists) return {};
  return write_transaction(conn, [](Connection& c) -> StoreResult<void> {
    auto still = market_snapshot_column_exists(c);
    if (!still) return std::unexpected(std::move(still.error()));
    if (!*still) return {};
    if (auto done = c.execute_batch("DELETE FROM daily_raw WHERE snapshot_at IS NOT NULL; ALTER TABLE "
                                    "daily_raw DROP COLUMN snapshot_at;");
        !done) {
      return std::unexpected(StoreError(std::move(done.error())));
    }
    return {};
  });
}

StoreResult<void> create_selection_tables(Connection& conn) {
  if (auto done = conn.execute_batch(selection_index_statements()); !done) {
    return std::unexpected(StoreError(std::move(done.error())));
  }
  return {};
}

StoreResult<Connection> open_market_db(const std::filesystem::path& path) {
  auto conn = open_database(path, kMarketApplicationId, kMarketSchemaVersion, market_schema_script());
  if (!conn) return conn;
  // Everything in the market cache can be fetched again from the vendor, so its commits do not wait for
  // the disk; losing the newest of them to a power cut costs a refetch, never a damaged file.
  if (auto set = set_synchronous(*conn, "NORMAL"); !set) return std::unexpected(std::move(set.error()));
  // Checkpoints every 10,000 pages of log (40 MB) instead of 1,000: a sync of thousands of stocks rewrites
  // the same pages commit after commit, and each checkpoint copies a page back once and waits for the disk.
  if (auto done = conn->execute_batch("PRAGMA wal_autocheckpoint = 10000"); !done) {
    return std::unexpected(StoreError(std::move(done.error())));
  }
  if (auto done = drop_legacy_snapshot_column(*conn); !done) return std::unexpected(std::move(done.error()));
  if (auto done = create_selection_tables(*conn); !done) return std::unexpected(std::move(done.error()));
  return conn;
}

}  // namespace strovant::store
