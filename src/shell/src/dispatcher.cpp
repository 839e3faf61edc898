#include "shell/dispatcher.hpp"

#include "base/json_value.hpp"
#include "commands/table.hpp"

namespace strovant::shell {

std::optional<commands::Answer> Dispatcher::invoke(std::string_view name, std::string_view body) const {
  const commands::Command* command = commands::find_command(name);
  if (!command) return std::nullopt;
  const bool blank = body.find_first_not_of(" \t\r\n") == std::string_view::npos;
  std::optional<base::JsonDocument> doc;
  if (!blank) {
    auto parsed = base::parse_json(body);
    if (!parsed) return commands::Answer::rejection_text(parsed.error().to_string());
    doc = std::move(*parsed);
  }
  const commands::Call call(command->name, doc ? std::optional(doc->root()) : std::nullopt);
  if (command->mode != commands::Mode::main_thread) return command->run(services_, call);
  commands::Answer answer;
  main_.run([&] { answer = command->run(services_, call); });
  return answer;
}

}  // namespace strovant::shell
