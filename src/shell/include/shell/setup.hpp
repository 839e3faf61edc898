// Set-up: the data directory, the one-instance lock, both databases and the runtime, in that order; and
// the test seams that point the whole program at loopback fakes.
//
// The data directory is `STROVANT_DATA_DIR` exactly as set (an empty value is the working directory),
// else the XDG data home ($XDG_DATA_HOME, or ~/.local/share) joined with the application identifier.
// It holds `app.sqlite`, `market.sqlite`, the lock file `.lock` (one running instance per data directory,
// since two would both poll the vendor and post every alert twice), the running instance's hand-over socket
// `.instance` (shell/instance.hpp) and `bridge-port`, the port the bridge served on last, so the page's
// origin, and with it everything the page keeps in its web storage, stays the same from start to start.
// The directory is its owner's alone (0700), as the ledger inside it is.
//
// The seams `STROVANT_TEST_VENDOR`, `STROVANT_TEST_GATEWAY` and `STROVANT_TEST_UPDATES` are accepted only as
// "http://127.0.0.1:PORT" or "http://[::1]:PORT": nothing can send the program's traffic anywhere else.
//
// Functions take the environment as a look-up so tests need not touch the process's own.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "agent/runtime.hpp"

namespace strovant::shell {

// The reverse-domain identifier of the application: the maker's domain reversed, then the product name.
inline constexpr std::string_view kIdentifier = "app.strovant.pellion";
inline constexpr std::string_view kProductName = "Pellion";
inline constexpr std::string_view kVersion = "0.1.3";

using EnvLookup = std::function<std::optional<std::string>(const char* name)>;
// The process's environment.
EnvLookup process_env();

struct TestSeams {
  std::optional<std::string> vendor;
  std::optional<std::string> gateway;
  std::optional<std::string> updates;
};

// The seams that are set; a value of another form is refused with a message naming the variable.
std::expected<TestSeams, std::string> read_test_seams(const EnvLookup& env);
// True for "http://127.0.0.1:PORT" and "http://[::1]:PORT" with PORT 1 to 65535 in decimal.
bool is_loopback_base(std::string_view text);

// Where the databases live; fails (a file error) when neither the variable nor a home is known.
agent::AgentResult<std::filesystem::path> data_directory(const EnvLookup& env);

// The port the bridge served on last; none when the file is missing or holds anything but a port number.
std::optional<uint16_t> read_bridge_port(const std::filesystem::path& dir);
// Keeps `port` for the next start: written whole to a fresh file that then replaces the old one, so a
// crash leaves the old value or the new one, never a part. The error's text on failure.
std::expected<void, std::string> keep_bridge_port(const std::filesystem::path& dir, uint16_t port);

// Creates the data directory (and its missing parents) with mode 0700; an existing one of ours is narrowed
// to 0700. The working directory (an empty path) is left as it is.
std::expected<void, agent::FileError> make_private_directory(const std::filesystem::path& dir);

enum class SetupFailure { already_running, failed };

struct SetupError {
  SetupFailure kind;
  std::string text;
};

// An exclusive lock on `<dir>/.lock`, held for the life of the process (its descriptor is never
// inherited).
class InstanceLock {
 public:
  // None, with the reason, when another process holds it (`already_running`) or the file cannot be
  // opened or locked (`failed`).
  static std::expected<InstanceLock, SetupError> acquire(const std::filesystem::path& dir);
  InstanceLock(InstanceLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  InstanceLock& operator=(InstanceLock&&) = delete;
  ~InstanceLock();

 private:
  explicit InstanceLock(int fd) : fd_(fd) {}
  int fd_;
};

struct SetupResult {
  std::filesystem::path data_dir;
  agent::SharedRuntime runtime;
};

// Creates the data directory, takes the lock (kept in `lock`), opens and prepares both databases and
// assembles the runtime. `clock` may be null (the system's).
std::expected<SetupResult, SetupError> set_up(const EnvLookup& env, const TestSeams& seams,
                                              std::optional<InstanceLock>& lock,
                                              std::shared_ptr<runtime::Clock> clock = nullptr);

}  // namespace strovant::shell
