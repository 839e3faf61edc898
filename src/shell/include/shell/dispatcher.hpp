// The dispatcher: one IPC call, by name and JSON body, to its row of the command table.
//
// `start` hands the call to a task of its own and returns at once; the answer arrives through the reply,
// on whatever thread finished the call. Where the call runs follows its mode: pool commands on the
// blocking pool (the whole handler, decoding included), network commands and AI starts on a thread of
// their own each (a vendor or gateway wait holds no thread another command needs), main-thread commands
// on the `MainThread` (one at a time on the window's event loop, or, headless, under one lock) reached
// from a thread of their own. Nothing limits how many calls are in flight. An exception from a body, in
// any mode, answers "task_failed" for that call only.
//
// Thread contract: `start` and `invoke` may be called from any number of threads at once; the
// dispatcher must outlive the calls it started (the program's lives as long as the process).
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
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

using commands::Reply;

class Dispatcher {
 public:
  // The row of a command name, none for a name that is not a command.
  using Lookup = std::function<const commands::Command*(std::string_view name)>;

  // Over the program's command table, or over `lookup` (tests).
  Dispatcher(commands::Services services, MainThread& main);
  Dispatcher(commands::Services services, MainThread& main, Lookup lookup)
      : services_(std::move(services)), main_(main), lookup_(std::move(lookup)) {}

  // Starts the call; false (and `reply` is never called) when `name` is not one of the commands
  // ("Command {} not found"). An empty body counts as no arguments; a body that is not a JSON object is
  // refused with the frame's text before any body runs.
  bool start(std::string_view name, std::string body, Reply reply) const;

  // `start`, waiting for the answer: for callers that have a thread to spare (tests, benchmarks).
  std::optional<commands::Answer> invoke(std::string_view name, std::string_view body) const;

  const commands::Services& services() const { return services_; }

 private:
  commands::Services services_;
  MainThread& main_;
  Lookup lookup_;
};

}  // namespace strovant::shell
