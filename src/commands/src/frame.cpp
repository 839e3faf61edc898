/*
 * Decides whether a call's payload can carry named arguments, finds one argument in it, and builds
 * the texts for calls that cannot be served. refusal judges the payload as a whole, while lookup
 * treats an unusable payload as an absent key, so the refusal has to be checked separately. Task
 * ids and the error record for a task that ended badly are made here too.
 */
#include "commands/frame.hpp"

#include <atomic>

namespace strovant::commands {

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view inner) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, inner);
}

std::string state_not_managed_text(std::string_view field, std::string_view command) {
  return fmt::format(
      "state not managed for field `{}` on command `{}`. You must call `.manage()` before using this command",
      field, command);
}

std::string command_not_found_text(std::string_view name) {
  return fmt::format("Command {} not found", name);
}

// Empty means the payload is usable: an object, or no arguments at all.
std::optional<Answer> Call::refusal(std::optional<std::string_view> first_key) const {
  std::string inner;
  if (bytes_message_) {
    // The page always sends an argument object; bytes are named as such for the first argument, and
    // carry the reader's own text when there is no argument to name.
    inner = first_key ? fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                                    command_, *first_key)
                      : *bytes_message_;
  } else if (args_ && !args_->is_object()) {
    const base::JsonReadContext context;
    inner = base::JsonIn(*args_, context).invalid_type("a map").message;
  } else {
    return std::nullopt;
  }
  if (first_key) return Answer::rejection_text(invalid_args_text(*first_key, command_, inner));
  return Answer::rejection_text(fmt::format("invalid args for command `{}`: {}", command_, inner));
}

std::expected<std::optional<base::JsonValue>, Answer> Call::lookup(std::string_view key) const {
  std::optional<base::JsonValue> found;
  if (!args_ || !args_->is_object()) return found;
  // The scan goes on after a match, so {"a":1,"a":2} is refused as a duplicate when "a" is asked
  // for, instead of answering 1.
  for (const auto& m : args_->members()) {
    if (m.key != key) continue;
    if (found)
      return std::unexpected(
          Answer::rejection_text(invalid_args_text(key, command_, base::json_duplicate_field(key))));
    found = m.value;
  }
  return found;
}

// Ids start at 1; relaxed order is enough because only uniqueness matters.
uint64_t next_task_id() {
  static std::atomic<uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

agent::IpcError task_failed(uint64_t task_id, const std::exception_ptr& fault) {
  std::string message;
  // A null pointer means cancelled; rethrowing it would be undefined behaviour.
  if (!fault) {
    message = fmt::format("task {} was cancelled", task_id);
  } else {
    try {
      std::rethrow_exception(fault);
    } catch (const std::exception& e) {
      message = fmt::format("task {} panicked with message \"{}\"", task_id, e.what());
    } catch (...) {
      message = fmt::format("task {} panicked", task_id);
    }
  }
  return agent::IpcError{"task_failed", std::move(message)};
}

}  // namespace strovant::commands
