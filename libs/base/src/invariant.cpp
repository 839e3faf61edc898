/*
 * Prints the failed invariant and its source position on standard error, then aborts without
 * returning.
 */
#include "base/invariant.hpp"

#include <cstdio>
#include <cstdlib>

namespace strovant::base {

void invariant_failed(const char* message, const char* file, int line) {
  std::fprintf(stderr, "Strovant invariant failed: %s (%s:%d)\n", message, file, line);
  std::fflush(stderr);
  std::abort();
}

}  // namespace strovant::base
