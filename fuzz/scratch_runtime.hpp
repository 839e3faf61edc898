// A runtime over fresh databases in a scratch folder for the fuzz programs that need one: the folder is
// in memory where /dev/shm exists (every commit would otherwise wait for a disk), the databases live in
// its "live" folder, and the folder goes with the object.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <utility>

#include "agent/runtime.hpp"
#include "store/database.hpp"

namespace strovant::fuzzing {

class ScratchRuntime {
 public:
  // `prepare` sees the fresh application database, and the scratch folder, before the runtime takes it.
  using Prepare = std::function<void(store::Connection& app_db, const std::filesystem::path& dir)>;
  explicit ScratchRuntime(const Prepare& prepare = {}) {
    std::string pattern = std::filesystem::is_directory("/dev/shm") ? "/dev/shm/strovant-fuzz-XXXXXX"
                                                                    : "/tmp/strovant-fuzz-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    dir_ = pattern;
    std::filesystem::create_directories(live());
    auto app_db = store::open_app_db(live() / "app.sqlite");
    auto market_db = store::open_market_db(live() / "market.sqlite");
    if (!app_db || !market_db || !store::create_selection_tables(*market_db)) std::abort();
    if (prepare) prepare(*app_db, dir_);
    agent::AgentRuntimeOptions options{.app_db = std::move(*app_db), .market_db = std::move(*market_db)};
    options.device_id = "0123456789abcdef0123456789abcdef";
    auto built = agent::build_agent_runtime(std::move(options));
    if (!built) std::abort();
    runtime_ = std::move(*built);
  }
  ScratchRuntime(const ScratchRuntime&) = delete;
  ScratchRuntime& operator=(const ScratchRuntime&) = delete;
  ~ScratchRuntime() {
    runtime_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  const std::filesystem::path& dir() const { return dir_; }
  std::filesystem::path live() const { return dir_ / "live"; }
  agent::AgentRuntime& runtime() const { return *runtime_; }

 private:
  std::filesystem::path dir_;
  agent::SharedRuntime runtime_;
};

}  // namespace strovant::fuzzing
