#include "base/int128.hpp"

#include <algorithm>

namespace strovant::base {

std::string i128_to_string(i128 v) {
  // The magnitude as unsigned, so the most negative value has one too.
  u128 m = v < 0 ? u128{0} - static_cast<u128>(v) : static_cast<u128>(v);
  std::string out;
  do {
    out += static_cast<char>('0' + static_cast<int>(m % 10));
    m /= 10;
  } while (m != 0);
  if (v < 0) out += '-';
  std::reverse(out.begin(), out.end());
  return out;
}

}  // namespace strovant::base
