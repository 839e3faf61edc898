// A runtime over fresh databases for tests: a temporary data directory with app.sqlite and market.sqlite
// created as set-up creates them, and the options that build a runtime on them.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "agent/runtime.hpp"
#include "store/database.hpp"

namespace strovant::agent::testing {

// A fresh directory, removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "strovant-agent-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "cannot create a temporary directory";
    path_ = pattern;
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Both databases opened (and created) in `dir`, a test device id, the vendor and gateway defaults (no
// request is sent unless a test points them at a loopback server) and `clock`.
inline AgentRuntimeOptions test_runtime_options(const std::filesystem::path& dir,
                                                std::shared_ptr<runtime::Clock> clock) {
  AgentRuntimeOptions options{.app_db = store::open_app_db(dir / "app.sqlite").value(),
                              .market_db = store::open_market_db(dir / "market.sqlite").value()};
  options.device_id = "0123456789abcdef0123456789abcdef";
  options.clock = std::move(clock);
  return options;
}

}  // namespace strovant::agent::testing
