#include "base/log.hpp"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace strovant::base {

void write_log_line(std::string_view line) {
  std::string out;
  out.reserve(line.size() + 1);
  out.append(line);
  out.push_back('\n');
  // One write(2) per line keeps concurrent lines whole; retry on a short or interrupted write.
  const char* p = out.data();
  size_t left = out.size();
  while (left > 0) {
    ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
}

}  // namespace strovant::base
