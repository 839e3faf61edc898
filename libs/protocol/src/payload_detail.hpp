// Helpers shared by the payload writers.
#pragma once

#include <span>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "base/json_write.hpp"

namespace strovant::protocol::detail {

// "key": [items…], in the order given; an empty run is [].
template <typename T>
void write_list_field(base::JsonWriter& w, std::string_view key, std::span<const T> items) {
  w.key(key).begin_array();
  for (const T& item : items) w.value(item);
  w.end_array();
}

// The declared fields of a record, written into an object already opened: a record that extends another
// writes the other's keys exactly as that record's own writer does.
template <typename T>
void write_record_fields(base::JsonWriter& w, const T& v) {
  static constexpr auto rec = json_fields(std::type_identity<T>{});
  std::apply([&](const auto&... f) { (w.field(f.key, v.*(f.member)), ...); }, rec.fields);
}

}  // namespace strovant::protocol::detail
