// The dispatcher: one IPC call, by name and JSON body, to its row of the command table.
//
// The calling thread is the call's task: pool commands wait there for their body on the blocking pool,
// network commands and AI starts run there. Main-thread commands are handed to the `MainThread`, which
// runs them one at a time on the window's event loop (or, headless, under one lock) and waits.
//
// Thread contract: `invoke` may be called from any number of threads at once.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string_view>

#include "commands/frame.hpp"

namespace strovant::shell {

// Runs a job on the program's main thread and waits for it.
class MainThread {
 public:
  virtual ~MainThread() = default;
  virtual void run(std::function<void()> job) = 0;
};

// Headless: no event loop; main-thread jobs run on the caller's thread, one at a time.
class SerialMainThread : public MainThread {
 public:
  void run(std::function<void()> job) override {
    std::lock_guard lock(mutex_);
    job();
  }

 private:
  std::mutex mutex_;
};

class Dispatcher {
 public:
  Dispatcher(commands::Services services, MainThread& main) : services_(std::move(services)), main_(main) {}

  // The call's answer, or none when `name` is not one of the commands ("Command {} not found").
  // An empty body counts as no arguments; a body that is not JSON is answered with the reader's text.
  std::optional<commands::Answer> invoke(std::string_view name, std::string_view body) const;

  const commands::Services& services() const { return services_; }

 private:
  commands::Services services_;
  MainThread& main_;
};

}  // namespace strovant::shell
