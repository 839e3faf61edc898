#include "shell/setup.hpp"

#include <fcntl.h>
#include <sys/file.h>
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
  if (auto dir = env("STROVANT_DATA_DIR")) return std::filesystem::path(*dir);
  std::filesystem::path base;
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
  if (!dir->empty()) {
    std::error_code ec;
    std::filesystem::create_directories(*dir, ec);
    if (ec) return failed(agent::AgentError(agent::FileError{ec.message(), ec.value()}));
  }
  auto locked = InstanceLock::acquire(*dir);
  if (!locked) return std::unexpected(std::move(locked.error()));
  lock.emplace(std::move(*locked));

  auto app_db = store::open_app_db(*dir / "app.sqlite");
  if (!app_db) return failed(app_db.error());
  auto market_db = store::open_market_db(*dir / "market.sqlite");
  if (!market_db) return failed(market_db.error());

  agent::AgentRuntimeOptions options{std::move(*app_db), std::move(*market_db)};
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
