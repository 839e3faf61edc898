// How a record tells the JSON layer its fields, once, for both reading and writing.
//
// Next to the record, declare `json_fields` taking `std::type_identity<Record>`; argument-dependent
// lookup finds it from the record's namespace:
//
//   struct MonitorPlan {
//     Symbol symbol;
//     Period period = Period::day;
//     std::optional<int64_t> stop_price_scaled;
//     std::optional<StopBasis> stop_basis;
//     std::optional<int64_t> target_price_scaled;
//   };
//   constexpr auto json_fields(std::type_identity<MonitorPlan>) {
//     using R = MonitorPlan;
//     return base::json_record<R>("MonitorPlan",
//                                 base::field("symbol", &R::symbol),
//                                 base::field("period", &R::period),
//                                 base::field("stop_price_scaled", &R::stop_price_scaled),
//                                 base::field("stop_basis", &R::stop_basis),
//                                 base::field("target_price_scaled", &R::target_price_scaled));
//   }
//
// Then `base::read_json<MonitorPlan>(value)`, `base::read_json_text<MonitorPlan>(text)` and
// `base::to_json(plan)` / `writer.value(plan)` all work. The declaration order is the key order written,
// the order in which missing fields are reported and the order of the positional array form.
//
// Field rules: a `std::optional` member may be absent or null (none); any other member is required,
// unless declared `.defaulted()`, when an absent key keeps the member's default (null is still refused,
// as for any non-optional value). `.strict()` on the record refuses keys it does not declare (the default
// skips them); duplicates are refused either way.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>

namespace strovant::base {

template <typename T, typename M>
struct JsonField {
  std::string_view key;
  M T::*member;
  bool defaulted_when_absent = false;

  constexpr JsonField defaulted() const {
    JsonField f = *this;
    f.defaulted_when_absent = true;
    return f;
  }
};

template <typename T, typename M>
constexpr JsonField<T, M> field(std::string_view key, M T::*member) {
  return JsonField<T, M>{key, member};
}

template <typename T, typename... Fields>
struct JsonRecord {
  std::string_view name;  // for the messages: "struct MonitorPlan", "struct MonitorPlan with 5 elements"
  std::tuple<Fields...> fields;
  bool deny_unknown_fields = false;

  static constexpr size_t size = sizeof...(Fields);

  constexpr JsonRecord strict() const {
    JsonRecord r = *this;
    r.deny_unknown_fields = true;
    return r;
  }
};

template <typename T, typename... M>
constexpr JsonRecord<T, JsonField<T, M>...> json_record(std::string_view name, JsonField<T, M>... fields) {
  return JsonRecord<T, JsonField<T, M>...>{name, std::tuple<JsonField<T, M>...>{fields...}, false};
}

template <typename T>
concept JsonRecordType = requires { json_fields(std::type_identity<T>{}); };

template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};

}  // namespace strovant::base
