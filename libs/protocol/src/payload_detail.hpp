// Helpers shared by the payload writers.
#pragma once

#include <span>
#include <string_view>

#include "base/json_write.hpp"

namespace strovant::protocol::detail {

// "key": [items…], in the order given; an empty run is [].
template <typename T>
void write_list_field(base::JsonWriter& w, std::string_view key, std::span<const T> items) {
  w.key(key).begin_array();
  for (const T& item : items) w.value(item);
  w.end_array();
}

}  // namespace strovant::protocol::detail
