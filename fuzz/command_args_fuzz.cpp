// The argument decoding of every command on arbitrary bodies, with no services and no body run: never a
// crash, a leak or a hang; a body the JSON layer refuses is refused with one of the reader's own
// messages; a refusal is a plain JSON text naming one of the command's keys and the command, the same
// every time for the same body.
//
// The first byte picks the command (its row in the table); the rest is the body as the page sends it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "base/json_read.hpp"
#include "base/json_value.hpp"
#include "commands/table.hpp"

namespace {

using namespace strovant;

void check(bool ok) {
  if (!ok) std::abort();
}

bool blank(std::string_view body) { return body.find_first_not_of(" \t\r\n") == std::string_view::npos; }

void check_refusal(const commands::Command& command, const commands::Answer& refusal) {
  check(!refusal.ok);
  auto doc = base::parse_json(refusal.json);
  check(doc.has_value());
  auto text = base::read_json<std::string>(doc->root());
  check(text.has_value());
  // "invalid args `{key}` for command `{command}`: {inner}", or, for a body that is no argument object
  // sent to a command without arguments, "invalid args for command `{command}`: {inner}"
  const std::string keyless = fmt::format("invalid args for command `{}`: ", command.name);
  if (text->starts_with(keyless)) {
    check(text->size() > keyless.size());
    return;
  }
  constexpr std::string_view kHead = "invalid args `";
  check(text->starts_with(kHead));
  const std::string middle = fmt::format("` for command `{}`: ", command.name);
  const std::size_t at = text->find(middle, kHead.size());
  check(at != std::string::npos && at > kHead.size());
  check(text->size() > at + middle.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const auto table = commands::command_table();
  check(table.size() == 48);
  const commands::Command& command = table[data[0] % table.size()];
  check(static_cast<bool>(command.decode));
  const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);

  // As the dispatcher reads a body: a blank one carries no arguments.
  std::optional<base::JsonDocument> doc;
  if (!blank(body)) {
    auto parsed = base::parse_json(body);
    if (!parsed) {
      // A body the reader refuses is refused for every command, carrying the reader's own text.
      const std::string message = parsed.error().to_string();
      check(!message.empty() && !message.starts_with("[json.exception") && !message.starts_with("syntax error"));
      const std::optional<commands::Answer> refusal = command.decode(commands::Call::bytes(command.name, message));
      check(refusal.has_value());
      check_refusal(command, *refusal);
      return 0;
    }
    doc = std::move(*parsed);
  }
  const commands::Call call(command.name, doc ? std::optional(doc->root()) : std::nullopt);
  const std::optional<commands::Answer> refusal = command.decode(call);
  if (refusal) check_refusal(command, *refusal);
  check(command.decode(call) == refusal);
  return 0;
}
