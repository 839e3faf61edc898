#include "agent/views/maintenance.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <system_error>

#include "store/backup.hpp"
#include "store/database.hpp"
#include "store/market_cache.hpp"

namespace strovant::agent {
namespace {

namespace fs = std::filesystem;

std::unexpected<AgentError> file_failure(std::string message, int code) {
  return std::unexpected(AgentError(store::StoreError(store::IoError{std::move(message), code})));
}
std::unexpected<AgentError> file_failure(const std::error_code& ec) { return file_failure(ec.message(), ec.value()); }
std::unexpected<AgentError> errno_failure(int code) { return file_failure(std::strerror(code), code); }
// A store failure of a kind that is not yet a `StoreError` (invalid input, an invalid backup, SQLite).
template <typename T>
std::unexpected<AgentError> store_failed(T error) {
  return std::unexpected(AgentError(store::StoreError(std::move(error))));
}

// A reserved temporary file, removed when the holder goes (a failed removal is ignored).
class TempFile {
 public:
  explicit TempFile(fs::path path) : path_(std::move(path)) {}
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() {
    std::error_code ec;
    fs::remove(path_, ec);
    // A migrated copy may leave its journal files next to it.
    fs::remove(path_.native() + "-wal", ec);
    fs::remove(path_.native() + "-shm", ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

AgentResult<void> flush_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno_failure(errno);
  const int synced = ::fsync(fd);
  const int error = errno;
  ::close(fd);
  if (synced != 0) return errno_failure(error);
  return {};
}

BackupFileCalls backup_file_calls;

int link_file(const char* from, const char* to) {
  return backup_file_calls.link ? backup_file_calls.link(from, to) : ::link(from, to);
}
ssize_t write_some(int fd, const void* data, size_t size) {
  return backup_file_calls.write ? backup_file_calls.write(fd, data, size) : ::write(fd, data, size);
}

// The errors of a file system that cannot make hard links at all (as opposed to one that refused this one).
bool links_unsupported(int error) {
  return error == EPERM || error == EXDEV || error == ENOTSUP || error == EOPNOTSUPP || error == ENOSYS;
}

// Copies every byte of `from` to the open `out` and flushes `out` to stable storage.
AgentResult<void> copy_into(const fs::path& from, int out) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return errno_failure(errno);
  AgentResult<void> result;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t got = ::read(in, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      result = errno_failure(errno);
      break;
    }
    if (got == 0) break;
    for (ssize_t put = 0; put < got;) {
      const ssize_t wrote = write_some(out, buffer + put, static_cast<size_t>(got - put));
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote <= 0) {
        result = errno_failure(wrote < 0 ? errno : EIO);
        break;
      }
      put += wrote;
    }
    if (!result) break;
  }
  ::close(in);
  if (result && ::fsync(out) != 0) result = errno_failure(errno);
  return result;
}

// Flushes a directory's entries; a file system that cannot flush a directory (EINVAL) is taken as it is.
AgentResult<void> flush_directory(const fs::path& directory) {
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno_failure(errno);
  const int synced = ::fsync(fd);
  const int error = errno;
  ::close(fd);
  if (synced != 0 && error != EINVAL) return errno_failure(error);
  return {};
}

// Publishes the flushed temporary copy under `destination` without a hard link: a new file only (an
// existing one is never replaced), filled, flushed and closed. A failure removes the file it made.
AgentResult<void> publish_by_copy(const fs::path& from, const fs::path& destination) {
  const int out = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (out < 0) return errno_failure(errno);
  AgentResult<void> result = copy_into(from, out);
  if (::close(out) != 0 && result) result = errno_failure(errno);
  if (result) result = flush_directory(destination.parent_path());
  if (!result) ::unlink(destination.c_str());
  return result;
}

// The file name SQLite gives the connection's main database; none for a temporary or in-memory one.
std::optional<fs::path> main_database_file(store::Connection& conn) {
  const char* name = sqlite3_db_filename(conn.handle(), "main");
  if (name == nullptr || *name == '\0') return std::nullopt;
  return fs::path(name);
}

template <typename T>
store::StoreResult<T> pragma_integer(store::Connection& conn, std::string_view sql) {
  auto value = conn.query_one(sql, [](const store::Row& row) { return row.integer(0); });
  if (!value) return std::unexpected(store::StoreError(std::move(value.error())));
  return static_cast<T>(*value);
}

}  // namespace

AgentResult<void> backup_app(AgentRuntime& runtime, std::string_view path) {
  auto state = lock_state(runtime);
  if (path.empty()) return file_failure("cannot make an empty path absolute", 0);
  std::error_code ec;
  const fs::path destination = fs::absolute(fs::path(path), ec);
  if (ec) return file_failure(ec);
  // Anything there, a dangling link included, is never replaced.
  if (fs::symlink_status(destination, ec).type() != fs::file_type::not_found && !ec) {
    return file_failure("backup path already exists", EEXIST);
  }
  const fs::path parent = destination.parent_path();
  if (parent.empty() || destination == destination.root_path()) {
    return store_failed(store::InvalidInput{"backup destination must have a parent directory"});
  }
  auto reserved = store::create_temp_backup_path(parent);
  if (!reserved) return std::unexpected(AgentError(std::move(reserved.error())));
  TempFile temp(std::move(*reserved));

  auto text = store::backup_path_text(temp.path());
  if (!text) return std::unexpected(AgentError(std::move(text.error())));
  if (auto copied = store::vacuum_into(state->app_db, *text); !copied) {
    return std::unexpected(AgentError(std::move(copied.error())));
  }
  if (auto flushed = flush_file(temp.path()); !flushed) return flushed;
  if (link_file(temp.path().c_str(), destination.c_str()) != 0) {
    const int error = errno;
    if (!links_unsupported(error)) return errno_failure(error);
    return publish_by_copy(temp.path(), destination);
  }
  return {};
}

void set_backup_file_calls(BackupFileCalls calls) { backup_file_calls = calls; }

AgentResult<void> restore_app(AgentRuntime& runtime, std::string_view path) {
  auto state = lock_state(runtime);
  if (!state->running_chats.empty()) return rejected(kAiInProgressCode, kAiInProgressMessage);

  std::error_code ec;
  const fs::path backup = fs::canonical(fs::path(path), ec);
  if (ec) return file_failure(ec);
  const std::optional<fs::path> live = main_database_file(state->app_db);
  if (live) {
    // The same file by any name (a hard link, a bind mount): compared by device and inode.
    struct stat live_stat{};
    struct stat backup_stat{};
    if (::stat(live->c_str(), &live_stat) != 0) return errno_failure(errno);
    if (::stat(backup.c_str(), &backup_stat) != 0) return errno_failure(errno);
    if (live_stat.st_dev == backup_stat.st_dev && live_stat.st_ino == backup_stat.st_ino) {
      return store_failed(store::InvalidBackup{"cannot restore from the live database"});
    }
  }

  auto backup_text = store::backup_path_text(backup);
  if (!backup_text) return std::unexpected(AgentError(std::move(backup_text.error())));
  auto opened = store::Connection::open(store::read_only_uri(*backup_text, store::PathStyle::posix));
  if (!opened) return store_failed(std::move(opened.error()));
  store::Connection source = std::move(*opened);

  auto id = pragma_integer<uint32_t>(source, "PRAGMA application_id");
  if (!id) return std::unexpected(AgentError(std::move(id.error())));
  if (*id != store::kAppApplicationId) return store_failed(store::InvalidBackup{"wrong application ID"});
  auto version = pragma_integer<int64_t>(source, "PRAGMA user_version");
  if (!version) return std::unexpected(AgentError(std::move(version.error())));
  if (*version > store::kAppSchemaVersion) return store_failed(store::InvalidBackup{"unsupported app schema version"});

  if (*version == store::kAppSchemaVersion) {
    if (auto restored = store::restore_from_backup(state->app_db, backup); !restored) {
      return std::unexpected(AgentError(std::move(restored.error())));
    }
  } else {
    // An older file is brought to this version on a copy next to the live file; the backup is only read.
    if (!live || live->parent_path().empty()) {
      return std::unexpected(AgentError(store::missing_live_directory_error()));
    }
    auto reserved = store::create_temp_backup_path(live->parent_path());
    if (!reserved) return std::unexpected(AgentError(std::move(reserved.error())));
    TempFile copy(std::move(*reserved));
    auto copy_text = store::backup_path_text(copy.path());
    if (!copy_text) return std::unexpected(AgentError(std::move(copy_text.error())));
    if (auto copied = store::vacuum_into(source, *copy_text); !copied) {
      return std::unexpected(AgentError(std::move(copied.error())));
    }
    if (auto migrated = store::open_app_db(copy.path()); !migrated) {
      return std::unexpected(AgentError(std::move(migrated.error())));
    }
    if (auto restored = store::restore_from_backup(state->app_db, copy.path()); !restored) {
      return std::unexpected(AgentError(std::move(restored.error())));
    }
  }

  state->alert_bar_cursors.clear();
  broadcast_state_changed(runtime, StateDomain::personal);
  return {};
}

AgentResult<void> clear_market_cache(AgentRuntime& runtime) {
  auto state = lock_state(runtime);
  if (state->selection.syncing) return rejected(kSelectionSyncInProgressCode, kSelectionSyncInProgressMessage);
  if (auto cleared = store::clear_market_tables(state->market_db); !cleared) {
    return std::unexpected(AgentError(std::move(cleared.error())));
  }
  state->minute_accumulators.clear();
  state->history_sync_locks.clear();
  state->alert_bar_cursors.clear();
  state->structure_text_cache.clear();
  state->selection = protocol::SelectionIndexStatus{};
  broadcast_state_changed(runtime, StateDomain::market);
  return {};
}

}  // namespace strovant::agent
