// Enumerations that travel as fixed texts: in JSON, in database columns and in stored documents.
//
// An enumeration takes part by declaring, next to itself, a function found by argument-dependent lookup:
//
//   enum class Period : uint8_t { Week, Day, Min30, Min5, Min1 };
//   constexpr std::span<const std::string_view> wire_texts(Period) { return kPeriodTexts; }
//
// The texts are listed in enumerator order and the enumerators are 0, 1, 2, … in that order, so a value's
// text is `wire_texts(e)[e]`. The JSON reader and writer (base/json_read.hpp, base/json_write.hpp) use
// the same declaration, so an enumeration declared once reads and writes everywhere.
#pragma once

#include <concepts>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>

namespace strovant::base {

template <typename E>
concept WireEnum = std::is_enum_v<E> && requires(E e) {
  { wire_texts(e) } -> std::convertible_to<std::span<const std::string_view>>;
};

template <WireEnum E>
constexpr std::span<const std::string_view> wire_texts_of() {
  return wire_texts(E{});
}

template <WireEnum E>
constexpr std::string_view wire_text(E value) {
  return wire_texts(value)[static_cast<size_t>(value)];
}

// The value whose text is exactly `text` (case matters), or none.
template <WireEnum E>
constexpr std::optional<E> parse_wire_text(std::string_view text) {
  const auto texts = wire_texts(E{});
  for (size_t i = 0; i < texts.size(); ++i) {
    if (texts[i] == text) return static_cast<E>(i);
  }
  return std::nullopt;
}

}  // namespace strovant::base
