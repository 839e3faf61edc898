// Internal invariants: conditions that the code's own construction guarantees. A violated invariant is a
// programming error, never a data error: it prints its message on standard error and aborts the process.
// Data from outside (vendor replies, stored rows, user input) must never reach one of these.
#pragma once

namespace strovant::base {

[[noreturn]] void invariant_failed(const char* message, const char* file, int line);

}  // namespace strovant::base

#define STROVANT_INVARIANT(cond, message)                                  \
  do {                                                                     \
    if (!(cond)) [[unlikely]] {                                            \
      ::strovant::base::invariant_failed((message), __FILE__, __LINE__);   \
    }                                                                      \
  } while (false)
