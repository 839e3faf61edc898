// Plain log lines on standard error. Each call writes exactly one line, whole, so lines from several
// threads never interleave. Messages start with the code name, for example
//   base::log_line("Strovant history for {}: {}", symbol, error);
// Thread-safe. Never log a secret (tokens, keys, webhook URLs with credentials).
#pragma once

#include <string_view>

#include <fmt/format.h>

namespace strovant::base {

// Writes `line` and a newline to standard error in one write.
void write_log_line(std::string_view line);

template <typename... Args>
void log_line(fmt::format_string<Args...> format, Args&&... args) {
  write_log_line(fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace strovant::base
