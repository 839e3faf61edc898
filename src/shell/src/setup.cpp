/*
 * Prepares everything the program needs before it runs: the data directory, the single-instance
 * lock, the two databases and the agent runtime, in that order, inside `set_up`. Settings come
 * through an `EnvLookup`, so callers can supply values other than the process environment.
 * `read_test_seams` checks the test addresses that `set_up` later receives. The bridge's port is
 * kept in a small file in the same directory, read and written by its own pair of functions.
 */
#include "shell/setup.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "agent/assistant/gateway.hpp"
#include "store/database.hpp"

namespace strovant::shell {

EnvLookup process_env() {
  // An unset variable gives nullopt and a set but empty one gives "", which the callers below
  // treat differently. The copy matters because a later change to the environment may overwrite
  // getenv's storage.
  return [](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
  };
}

bool is_loopback_base(std::string_view text) {
  std::string_view rest;
  if (text.starts_with("http://127.0.0.1:")) {
    rest = text.substr(17);
  } else if (text.starts_with("http://[::1]:")) {
    rest = text.substr(13);
  } else {
    return false;
  }
  if (rest.empty() || rest.size() > 5 || rest.front() == '0') return false;
  unsigned port = 0;
  const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), port);
  return ec == std::errc() && end == rest.data() + rest.size() && port >= 1 && port <= 65535;
}

std::expected<TestSeams, std::string> read_test_seams(const EnvLookup& env) {
  TestSeams seams;
  const std::pair<const char*, std::optional<std::string>*> names[] = {
      {"STROVANT_TEST_VENDOR", &seams.vendor},
      {"STROVANT_TEST_GATEWAY", &seams.gateway},
      {"STROVANT_TEST_UPDATES", &seams.updates},
  };
  for (const auto& [name, slot] : names) {
    auto value = env(name);
    if (!value) continue;
    // A variable that is set but empty fails here too; only an unset one is skipped.
    if (!is_loopback_base(*value)) {
      return std::unexpected(
          fmt::format("Strovant: {} must be a loopback test address, http://127.0.0.1:PORT or "
                      "http://[::1]:PORT; refusing to start",
                      name));
    }
    *slot = std::move(value);
  }
  return seams;
}

agent::AgentResult<std::filesystem::path> data_directory(const EnvLookup& env) {
  // Taken as given, without the identifier added, even when relative or empty; an empty path means
  // the current directory. The other two sources get `kIdentifier` appended, so HOME=/home/u leads
  // to a folder under /home/u/.local/share.
  if (auto dir = env("STROVANT_DATA_DIR")) return std::filesystem::path(*dir);
  std::filesystem::path base;
  // A relative XDG_DATA_HOME is ignored and HOME is tried instead.
  if (auto xdg = env("XDG_DATA_HOME"); xdg && !xdg->empty() && xdg->front() == '/') {
    base = *xdg;
  } else if (auto home = env("HOME"); home && !home->empty()) {
    base = std::filesystem::path(*home) / ".local" / "share";
  } else {
    return std::unexpected(
        agent::AgentError(agent::FileError{"no home directory to keep the data directory in", 0}));
  }
  return base / std::string(kIdentifier);
}

namespace {
constexpr std::string_view kBridgePortFile = "bridge-port";
}  // namespace

std::optional<uint16_t> read_bridge_port(const std::filesystem::path& dir) {
  const int fd = ::open((dir / kBridgePortFile).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char text[16];
  const ssize_t got = ::read(fd, text, sizeof text);
  ::close(fd);
  // The longest valid content, "65535" and a newline, is 6 bytes. A full buffer may mean that more
  // follows, so it is refused rather than read as a cut-off number.
  if (got <= 0 || got == static_cast<ssize_t>(sizeof text)) return std::nullopt;
  std::string_view value(text, static_cast<std::size_t>(got));
  if (value.ends_with('\n')) value.remove_suffix(1);
  unsigned port = 0;
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), port);
  // Order matters: empty text already fails in from_chars, so `front()` is not reached on an empty
  // view.
  if (ec != std::errc() || end != value.data() + value.size() || value.empty() || value.front() == '0' ||
      port < 1 || port > 65535) {
    return std::nullopt;
  }
  return static_cast<uint16_t>(port);
}

std::expected<void, std::string> keep_bridge_port(const std::filesystem::path& dir, uint16_t port) {
  const std::filesystem::path target = dir / kBridgePortFile;
  // The temporary file sits in the same directory because rename replaces a file atomically only
  // within one filesystem. A reader then sees the old port or the new one, not a partial number.
  const std::filesystem::path temp = dir / fmt::format(".{}-{}", kBridgePortFile, ::getpid());
  auto failed = [&](std::string_view what) {
    // Saved first, since unlink may overwrite errno.
    const int error = errno;
    ::unlink(temp.c_str());
    return std::unexpected(fmt::format("cannot {} {}: {}", what, target.string(), std::strerror(error)));
  };
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return failed("write");
  const std::string text = fmt::format("{}\n", port);
  // A short write counts as a failure. fsync comes before the rename, so the new name does not
  // point at data still unwritten.
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
                       ::fsync(fd) == 0;
  // close stands first in the condition so that the descriptor is released even when the write
  // failed.
  if (::close(fd) != 0 || !written) return failed("write");
  if (::rename(temp.c_str(), target.c_str()) != 0) return failed("replace");
  return {};
}

std::expected<void, agent::FileError> make_private_directory(const std::filesystem::path& dir) {
  if (dir.empty()) return {};
  auto os_error = [](int error) { return std::unexpected(agent::FileError{std::strerror(error), error}); };
  std::error_code ec;
  // Missing parents get ordinary permissions; only the last directory is made private. A bare name
  // such as "data" has no parent, and the root needs no creating.
  if (dir.has_parent_path() && dir.parent_path() != dir.root_path()) {
    std::filesystem::create_directories(dir.parent_path(), ec);
    if (ec) return std::unexpected(agent::FileError{ec.message(), ec.value()});
  }
  // An existing entry is accepted for now; the stat below decides whether it is a directory.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return os_error(errno);
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return os_error(errno);
  if (!S_ISDIR(st.st_mode)) return os_error(ENOTDIR);
  // Created above under the umask, or left wider by an older start: the owner's alone. A directory of
  // another owner is not ours to change.
  if (st.st_uid == ::geteuid() && (st.st_mode & 07777) != 0700 && ::chmod(dir.c_str(), 0700) != 0) {
    return os_error(errno);
  }
  return {};
}

// The lock belongs to the open descriptor, not to the file's existence: the kernel drops it when
// the process ends, even in a crash, so a leftover .lock does not block the next start. LOCK_NB
// makes a second start fail at once instead of waiting, and O_CLOEXEC keeps programs started by
// exec from holding the lock on.
std::expected<InstanceLock, SetupError> InstanceLock::acquire(const std::filesystem::path& dir) {
  const std::filesystem::path path = dir / ".lock";
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    return std::unexpected(SetupError{SetupFailure::failed,
                                      fmt::format("cannot open {}: {}", path.string(), std::strerror(errno))});
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK) {
      return std::unexpected(SetupError{
          SetupFailure::already_running,
          fmt::format("Strovant is already running with the data directory {}; this second start ends",
                      dir.empty() ? std::string(".") : dir.string())});
    }
    return std::unexpected(SetupError{SetupFailure::failed,
                                      fmt::format("cannot lock {}: {}", path.string(), std::strerror(error))});
  }
  return InstanceLock(fd);
}

InstanceLock::~InstanceLock() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<SetupResult, SetupError> set_up(const EnvLookup& env, const TestSeams& seams,
                                              std::optional<InstanceLock>& lock,
                                              std::shared_ptr<runtime::Clock> clock) {
  auto failed = [](const agent::AgentError& e) {
    return std::unexpected(SetupError{SetupFailure::failed, agent::agent_error_display(e)});
  };
  auto dir = data_directory(env);
  if (!dir) return failed(dir.error());
  if (auto made = make_private_directory(*dir); !made) return failed(agent::AgentError(std::move(made.error())));
  // The directory must exist before its lock file can, and the lock must be held before the
  // databases open, so a second start stops here without touching them.
  auto locked = InstanceLock::acquire(*dir);
  if (!locked) return std::unexpected(std::move(locked.error()));
  // Stored with the caller, so the lock outlives this function, also when a later step fails.
  lock.emplace(std::move(*locked));

  auto app_db = store::open_app_db(*dir / "app.sqlite");
  if (!app_db) return failed(app_db.error());
  auto market_db = store::open_market_db(*dir / "market.sqlite");
  if (!market_db) return failed(market_db.error());

  agent::AgentRuntimeOptions options{std::move(*app_db), std::move(*market_db)};
  // An address from the environment wins over one built into the program.
  if (seams.gateway) {
    options.test_gateway_url = *seams.gateway;
  } else if (auto built = agent::build_test_gateway_url()) {
    options.test_gateway_url = std::string(*built);
  }
  options.device_id = agent::device_id_from_machine_id();
  options.vendor_loopback_base = seams.vendor;
  options.clock = std::move(clock);
  auto runtime = agent::build_agent_runtime(std::move(options));
  if (!runtime) return failed(runtime.error());
  return SetupResult{*dir, std::move(*runtime)};
}

}  // namespace strovant::shell
