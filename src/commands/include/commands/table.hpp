// The table of the 48 commands the page may call, each with its mode and handler.
//
// Names match exactly and case-sensitively: no trimming, prefix or case folding, so "Shell_snapshot" and
// "shell_snapshot " are no commands. A command whose body is not part of this build answers the error
// record {"code":"command_unavailable",...} until its row is filled in.
//
// The table is built once and never changes; safe to read from any thread.
#pragma once

#include <span>
#include <string_view>

#include "commands/frame.hpp"

namespace strovant::commands {

std::span<const Command> command_table();
// The row named exactly `name`, or null.
const Command* find_command(std::string_view name);

// The error record of a command whose body this build lacks.
agent::IpcError command_unavailable(std::string_view name);

}  // namespace strovant::commands
