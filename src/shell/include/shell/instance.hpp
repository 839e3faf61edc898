// The hand-over between a second start and the instance already running on the same data directory.
//
// The running instance listens on the Unix socket `.instance` inside its data directory, which is its
// owner's alone (0700); it also checks that every peer runs as its own user. A second start (it finds the
// instance lock taken) connects, sends "activate" and reads one answer line:
//   "shown"           the running window was shown, restored and raised
//   "launch <url>"    headless: a fresh one-time launch address for the page
//   "error <text>"    the request could not be carried out
// A request line is at most 64 bytes and must arrive within two seconds; the instance answers one peer at
// a time. Only the holder of the instance lock listens, so a socket file found by a new holder is left
// from a run that ended without removing it, and is replaced.
//
// Thread contract: `InstanceChannel` serves on a thread of its own and calls the handler there; its
// destructor stops that thread and removes the socket file.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace strovant::shell {

inline constexpr std::string_view kInstanceSocket = ".instance";

class InstanceChannel {
 public:
  // Answers "activate": the answer line without its line end ("shown", "launch …", "error …").
  using Handler = std::function<std::string()>;

  // Listens on `<dir>/.instance`; the caller holds the instance lock of `dir`.
  static std::expected<std::unique_ptr<InstanceChannel>, std::string> listen(const std::filesystem::path& dir,
                                                                             Handler handler);
  ~InstanceChannel();
  InstanceChannel(const InstanceChannel&) = delete;
  InstanceChannel& operator=(const InstanceChannel&) = delete;

  struct Impl;

 private:
  explicit InstanceChannel(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The second start's side: asks the instance on `dir` to come forward and answers its answer line. Tries
// for up to `patience` while the instance may still be starting (no socket yet, or nobody accepting);
// the error's text when nobody answered.
std::expected<std::string, std::string> ask_running_instance(const std::filesystem::path& dir,
                                                             std::chrono::milliseconds patience);

}  // namespace strovant::shell
