#include "shell/dispatcher.hpp"

#include <exception>
#include <future>
#include <memory>
#include <thread>

#include "base/json_value.hpp"
#include "commands/table.hpp"

namespace strovant::shell {

namespace {

// The call's arguments as the frame reads them, then the handler, with any exception answered as
// "task_failed".
commands::Answer run_call(const commands::Command& command, const commands::Services& services,
                          std::string_view body, uint64_t task_id) {
  try {
    const bool blank = body.find_first_not_of(" \t\r\n") == std::string_view::npos;
    if (blank) return command.run(services, commands::Call(command.name, std::nullopt));
    auto parsed = base::parse_json(body);
    if (!parsed) return command.run(services, commands::Call::bytes(command.name, parsed.error().to_string()));
    return command.run(services, commands::Call(command.name, parsed->root()));
  } catch (...) {
    return commands::Answer::failure(commands::task_failed(task_id, std::current_exception()));
  }
}

// Runs `job` on a thread of its own; false when no thread could be started.
template <typename F>
bool on_own_thread(F job) {
  try {
    std::thread(std::move(job)).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

}  // namespace

Dispatcher::Dispatcher(commands::Services services, MainThread& main)
    : Dispatcher(std::move(services), main, &commands::find_command) {}

bool Dispatcher::start(std::string_view name, std::string body, Reply reply) const {
  const commands::Command* command = lookup_(name);
  if (!command) return false;
  const uint64_t id = commands::next_task_id();
  auto call = std::make_shared<std::pair<std::string, Reply>>(std::move(body), std::move(reply));
  const auto refused = [id] { return commands::Answer::failure(commands::task_failed(id, nullptr)); };

  if (command->mode == commands::Mode::pool && !command->steps_on_pool && services_.pool) {
    // The handler runs whole on the pool thread, its body inline there.
    commands::Services inline_services = services_;
    inline_services.pool = nullptr;
    const bool queued = services_.pool->post([command, inline_services, call, id] {
      call->second(run_call(*command, inline_services, call->first, id));
    });
    if (!queued) call->second(refused());
    return true;
  }
  if (command->mode == commands::Mode::main_thread) {
    MainThread* main = &main_;
    const commands::Services services = services_;
    const bool started = on_own_thread([command, services, call, id, main] {
      commands::Answer answer;
      main->run([&] { answer = run_call(*command, services, call->first, id); });
      call->second(std::move(answer));
    });
    if (!started) call->second(refused());
    return true;
  }
  // Network waits, AI starts, and pool commands that wait on the network between their pool steps.
  const bool started = on_own_thread([command, services = services_, call, id] {
    call->second(run_call(*command, services, call->first, id));
  });
  if (!started) call->second(refused());
  return true;
}

std::optional<commands::Answer> Dispatcher::invoke(std::string_view name, std::string_view body) const {
  auto done = std::make_shared<std::promise<commands::Answer>>();
  auto answer = done->get_future();
  if (!start(name, std::string(body), [done](commands::Answer a) { done->set_value(std::move(a)); }))
    return std::nullopt;
  return answer.get();
}

}  // namespace strovant::shell
