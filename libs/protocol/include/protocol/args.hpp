// The shared argument records of IPC commands and their readers. The UI sends each argument as JSON;
// a command reads it with these (or with `base::read_json<T>` for any record declared the same way),
// so a command never sees an invalid symbol or an enumeration text it does not know.
//
// The readers take a value of an already parsed document: their errors carry no position, and their
// message is what the UI shows as the command's failure.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "base/json_read.hpp"
#include "base/json_record.hpp"
#include "protocol/enums.hpp"
#include "protocol/period.hpp"
#include "protocol/symbol.hpp"

namespace strovant::protocol {

// The defence plan of one holding. No relation between the fields is checked here (a plan with neither
// stop nor target is judged where it is saved).
struct MonitorPlan {
  Symbol symbol;
  Period period = Period::day;
  std::optional<int64_t> stop_price_scaled;
  std::optional<StopBasis> stop_basis;
  std::optional<int64_t> target_price_scaled;

  friend bool operator==(const MonitorPlan&, const MonitorPlan&) = default;
};
constexpr auto json_fields(std::type_identity<MonitorPlan>) {
  using R = MonitorPlan;
  return base::json_record<R>("MonitorPlan", base::field("symbol", &R::symbol), base::field("period", &R::period),
                              base::field("stop_price_scaled", &R::stop_price_scaled),
                              base::field("stop_basis", &R::stop_basis),
                              base::field("target_price_scaled", &R::target_price_scaled));
}

// One level's rule of a selection query: the level and the signals wanted there (possibly none).
struct LevelBuyRule {
  Period period = Period::day;
  std::vector<LevelSignal> signals;

  friend bool operator==(const LevelBuyRule&, const LevelBuyRule&) = default;
};
constexpr auto json_fields(std::type_identity<LevelBuyRule>) {
  using R = LevelBuyRule;
  return base::json_record<R>("LevelBuyRule", base::field("period", &R::period), base::field("signals", &R::signals));
}

std::expected<Symbol, base::JsonError> deserialize_symbol_value(base::JsonValue value);
std::expected<MonitorPlan, base::JsonError> deserialize_monitor_plan_value(base::JsonValue value);
// The `level_rules` list of a selection query, in order.
std::expected<std::vector<LevelBuyRule>, base::JsonError> deserialize_level_buy_rule(base::JsonValue value);
// A purpose inside a larger argument: its text, or the one-key object {"main_trend": null}.
std::expected<Purpose, base::JsonError> deserialize_purpose_value(base::JsonValue value);

}  // namespace strovant::protocol
