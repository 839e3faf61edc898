// Symbol and decimal texts on arbitrary bytes: never a crash; every accepted symbol prints as a text that
// parses back to it, and every accepted decimal formats back to the same scaled value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "protocol/decimal.hpp"
#include "protocol/symbol.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace strovant::protocol;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto s = parse_symbol(text)) {
    auto again = parse_symbol(symbol_to_string(*s));
    if (!again || *again != *s) std::abort();
    if (!parse_symbol(symbol_vendor_code(*s))) std::abort();
    if (board_benchmark(*s).code().size() != 6) std::abort();
  }
  for (uint64_t scale : {uint64_t{1}, uint64_t{100}, uint64_t{1000}}) {
    if (auto v = parse_scaled_decimal(text, scale)) {
      auto back = parse_scaled_decimal(format_scaled_price(*v, scale), scale);
      if (!back || *back != *v) std::abort();
    }
  }
  return 0;
}
