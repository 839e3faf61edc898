// The command frame: how one IPC call reaches its body and how its answer is written.
//
// Every command is one row of the table (commands/table.hpp): its exact name, its mode and its handler.
// A handler reads its arguments from the call's JSON object by their camelCase keys, in the order of its
// argument list, and the first failure answers the call with a plain text that names the key and the
// command — the body never runs on arguments it cannot use:
//
//   "invalid args `height` for command `tray_resize`: command tray_resize missing required key height"
//   "invalid args `symbol` for command `record_search_view`: invalid symbol: 12345"
//
// Optional arguments may be null or absent (the same thing); keys a command does not name are ignored; a
// key given twice is refused. A body that is not an argument object never reaches a handler's body: bytes
// that are not JSON, and JSON that is not an object ("x", [1,2], 7), are refused before any argument is
// read, naming the command's first argument (or the command alone when it takes none):
//
//   "invalid args `query` for command `search_securities`: command search_securities expected a value for
//    key query but the IPC call used a bytes payload"
//   "invalid args `query` for command `search_securities`: invalid type: sequence, expected a map"
//   "invalid args for command `mark_all_alerts_read`: invalid type: string \"x\", expected a map" The body then runs in the command's mode: on the dispatcher's main thread,
// on the blocking pool (a body that throws answers {"code":"task_failed",...} for that call only), or on
// the call's own task (network waits, AI starts). A failed body answers its `IpcError` object
// {"code","message"}; a success answers the result as compact JSON.
//
// A row is built with `agent_command` (bodies over the shared runtime) or `shell_command` (the shell's
// own operations), listing the body and its arguments:
//
//   agent_command("delete_fill", Mode::pool, [](agent::AgentRuntime& rt, int64_t id) { ... },
//   req<int64_t>("id"))
//
// Thread contract: the table is immutable; handlers may run on any number of threads at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

#include "agent/error.hpp"
#include "base/json_read.hpp"
#include "base/json_value.hpp"
#include "base/json_write.hpp"
#include "commands/navigate.hpp"
#include "runtime/blocking_pool.hpp"

namespace strovant::agent {
class AgentRuntime;
}
namespace strovant::updater {
class UpdaterManager;
}

namespace strovant::commands {

enum class Mode : uint8_t { main_thread, pool, async, ai_start };

// The answer to one call: the result's JSON text, or the rejection's JSON text (an `IpcError` object, or a
// plain JSON string for problems found before the body ran).
struct Answer {
  bool ok = true;
  std::string json = "null";

  static Answer success(std::string json) { return {true, std::move(json)}; }
  static Answer failure(const agent::IpcError& error) { return {false, base::to_json(error)}; }
  static Answer failure(const agent::AgentError& error) { return failure(agent::to_ipc_error(error)); }
  static Answer rejection_text(std::string_view text) { return {false, base::to_json(text)}; }

  friend bool operator==(const Answer&, const Answer&) = default;
};

// The shell's own operations that its commands reach. Implemented by the desktop shell (a window and a
// tray) and by headless mode (no window).
class ShellPort {
 public:
  virtual ~ShellPort() = default;
  // Ends the process with exit code 0; does not return in the program (a test's port may).
  virtual void quit() = 0;
  // Shows, restores and focuses the main window, then asks the page to navigate; the error's text is the
  // window layer's ("window not found" without a window).
  virtual std::expected<void, std::string> show_main_window(const std::optional<NavigateTarget>& target) = 0;
};

// What handlers find: the shared runtime (none until set-up registered it), the updater, the blocking
// pool, the shell.
struct Services {
  std::shared_ptr<agent::AgentRuntime> agent;
  updater::UpdaterManager* updater = nullptr;
  runtime::BlockingPool* pool = nullptr;
  ShellPort* shell = nullptr;
};

// "invalid args `{key}` for command `{command}`: {inner}"
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view inner);
// "state not managed for field `{field}` on command `{command}`. You must call `.manage()` before using this
// command"
std::string state_not_managed_text(std::string_view field, std::string_view command);
// "Command {name} not found"
std::string command_not_found_text(std::string_view name);

// One call's arguments: the JSON object the page sent, none (an empty body: no arguments), or a body that
// is not an argument object (refused by `refusal` before any argument is read).
class Call {
 public:
  Call(std::string_view command, std::optional<base::JsonValue> args) : command_(command), args_(args) {}
  // A body that is not JSON; `reader_message` is the JSON reader's text for it.
  static Call bytes(std::string_view command, std::string reader_message) {
    Call call(command, std::nullopt);
    call.bytes_message_ = std::move(reader_message);
    return call;
  }

  std::string_view command() const { return command_; }

  // The answer that refuses this call before its body runs when it carries bytes or JSON that is not an
  // object; `first_key` is the key of the command's first argument (none when it takes no argument).
  std::optional<Answer> refusal(std::optional<std::string_view> first_key) const;

  template <typename T>
  std::expected<T, Answer> required(std::string_view key) const {
    auto found = lookup(key);
    if (!found) return std::unexpected(std::move(found.error()));
    if (!*found) {
      return std::unexpected(Answer::rejection_text(invalid_args_text(
          key, command_, fmt::format("command {} missing required key {}", command_, key))));
    }
    return decode<T>(key, **found);
  }

  template <typename T>
  std::expected<std::optional<T>, Answer> optional(std::string_view key) const {
    auto found = lookup(key);
    if (!found) return std::unexpected(std::move(found.error()));
    if (!*found || (*found)->is_null()) return std::optional<T>();
    auto value = decode<T>(key, **found);
    if (!value) return std::unexpected(std::move(value.error()));
    return std::optional<T>(std::move(*value));
  }

 private:
  // The member named `key`, none when absent; a key given twice is refused.
  std::expected<std::optional<base::JsonValue>, Answer> lookup(std::string_view key) const;

  template <typename T>
  std::expected<T, Answer> decode(std::string_view key, base::JsonValue value) const {
    auto read = base::read_json<T>(value);
    if (!read)
      return std::unexpected(Answer::rejection_text(invalid_args_text(key, command_, read.error().message)));
    return std::move(*read);
  }

  std::string_view command_;
  std::optional<base::JsonValue> args_;
  std::optional<std::string> bytes_message_;
};

// The arguments of a table row, in the order of the command's argument list.
template <typename T>
struct Required {
  std::string_view key;
};
template <typename T>
struct Optional {
  std::string_view key;
};
template <typename T>
constexpr Required<T> req(std::string_view key) {
  return {key};
}
template <typename T>
constexpr Optional<T> opt(std::string_view key) {
  return {key};
}

// The JSON answer of a body's result (its error an `AgentError` or an `IpcError`).
template <typename T, typename E>
Answer answer_of(const std::expected<T, E>& result) {
  if (!result) return Answer::failure(result.error());
  if constexpr (std::is_void_v<T>) {
    return Answer::success("null");
  } else {
    return Answer::success(base::to_json(*result));
  }
}
inline Answer answer_of(Answer answer) {
  return answer;
}

// "task {id} panicked with message \"{what}\"", "task {id} panicked", "task {id} was cancelled"
agent::IpcError task_failed(uint64_t task_id, const std::exception_ptr& fault);
uint64_t next_task_id();

// Runs `body` (answering an `Answer` or a result) on the blocking pool and waits for it. A body that
// throws, or a pool that no longer takes work, answers "task_failed"; the pool and later calls go on.
template <typename F>
Answer run_on_pool(runtime::BlockingPool& pool, F body) {
  const uint64_t id = next_task_id();
  auto future = pool.submit([body = std::move(body)]() mutable { return answer_of(body()); });
  if (!future) return Answer::failure(task_failed(id, nullptr));
  try {
    return future->get();
  } catch (...) {
    return Answer::failure(task_failed(id, std::current_exception()));
  }
}

using Handler = std::function<Answer(const Services&, const Call&)>;
// Receives one call's answer, exactly once, on whatever thread finished the call.
using Reply = std::function<void(Answer)>;
// The arguments' decoding of a row alone, exactly as its handler does it, with no services and no body:
// the refusal the call would answer, or none when every argument decodes.
using Decoder = std::function<std::optional<Answer>(const Call&)>;

struct Command {
  std::string_view name;
  Mode mode;
  Handler run;
  Decoder decode;
  // A pool command whose handler hands its database steps to the pool itself and waits on the network
  // between them: it runs on a task of its own, not on a pool thread.
  bool steps_on_pool = false;
};

namespace frame_detail {

template <typename T>
struct ArgValue;
template <typename T>
struct ArgValue<Required<T>> {
  using type = T;
  static std::expected<T, Answer> read(const Call& c, const Required<T>& s) { return c.required<T>(s.key); }
};
template <typename T>
struct ArgValue<Optional<T>> {
  using type = std::optional<T>;
  static std::expected<std::optional<T>, Answer> read(const Call& c, const Optional<T>& s) {
    return c.optional<T>(s.key);
  }
};

// Decodes every argument in order into `out`; the first failure wins. A body that is not an argument
// object is refused before any argument is read.
template <typename Tuple, typename... Args, size_t... I>
std::optional<Answer> decode_all(const Call& call, Tuple& out, const std::tuple<Args...>& args_decl,
                                 std::index_sequence<I...>) {
  std::optional<std::string_view> first_key;
  if constexpr (sizeof...(Args) > 0) first_key = std::get<0>(args_decl).key;
  std::optional<Answer> failure = call.refusal(first_key);
  if (failure) return failure;
  auto one = [&](auto& slot, const auto& decl) {
    if (failure) return;
    using S = std::remove_cvref_t<decltype(decl)>;
    auto value = ArgValue<S>::read(call, decl);
    if (!value) {
      failure = std::move(value.error());
      return;
    }
    slot = std::move(*value);
  };
  (one(std::get<I>(out), std::get<I>(args_decl)), ...);
  (void)one;  // unused when the command takes no argument
  return failure;
}

template <typename Front, typename Body, typename... Args>
Handler bind(Mode mode, Body body, Args... args_decl) {
  return
      [mode, body, args_decl = std::make_tuple(args_decl...)](const Services& s, const Call& call) -> Answer {
        Front front = nullptr;
        if constexpr (std::is_same_v<Front, agent::AgentRuntime*>) {
          if (!s.agent) return Answer::rejection_text(state_not_managed_text("agent", call.command()));
          front = s.agent.get();
        } else if constexpr (std::is_same_v<Front, updater::UpdaterManager*>) {
          if (!s.updater) return Answer::rejection_text(state_not_managed_text("updater", call.command()));
          front = s.updater;
        } else {
          front = &s;
        }
        std::tuple<typename ArgValue<Args>::type...> args;
        if (auto failure = decode_all(call, args, args_decl, std::index_sequence_for<Args...>{}))
          return *failure;
        auto run = [body, front, args = std::move(args), keep = s.agent]() mutable {
          return std::apply([&](auto&... a) { return body(*front, std::move(a)...); }, args);
        };
        if (mode == Mode::pool && s.pool) return run_on_pool(*s.pool, std::move(run));
        return answer_of(run());
      };
}

template <typename... Args>
Decoder decoder(Args... args_decl) {
  return [args_decl = std::make_tuple(args_decl...)](const Call& call) -> std::optional<Answer> {
    std::tuple<typename ArgValue<Args>::type...> args;
    return decode_all(call, args, args_decl, std::index_sequence_for<Args...>{});
  };
}

}  // namespace frame_detail

// A row whose body takes the shared runtime and the decoded arguments.
template <typename Body, typename... Args>
Command agent_command(std::string_view name, Mode mode, Body body, Args... args_decl) {
  return {name, mode, frame_detail::bind<agent::AgentRuntime*>(mode, std::move(body), args_decl...),
          frame_detail::decoder(args_decl...)};
}

// A row whose body takes the updater and the decoded arguments.
template <typename Body, typename... Args>
Command updater_command(std::string_view name, Mode mode, Body body, Args... args_decl) {
  return {name, mode, frame_detail::bind<updater::UpdaterManager*>(mode, std::move(body), args_decl...),
          frame_detail::decoder(args_decl...)};
}

// A row whose body takes the services (the shell, the pool) and the decoded arguments.
template <typename Body, typename... Args>
Command shell_command(std::string_view name, Mode mode, Body body, Args... args_decl) {
  return {name, mode, frame_detail::bind<const Services*>(mode, std::move(body), args_decl...),
          frame_detail::decoder(args_decl...)};
}

}  // namespace strovant::commands
