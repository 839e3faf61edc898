/*
 * Reads a JSON value into a typed symbol, monitor plan, buy-rule list or purpose by handing it to
 * `read_json` for that type, whose result or error goes back to the caller unchanged.
 */
#include "protocol/args.hpp"

namespace strovant::protocol {

std::expected<Symbol, base::JsonError> deserialize_symbol_value(base::JsonValue value) {
  return base::read_json<Symbol>(value);
}

std::expected<MonitorPlan, base::JsonError> deserialize_monitor_plan_value(base::JsonValue value) {
  return base::read_json<MonitorPlan>(value);
}

std::expected<std::vector<LevelBuyRule>, base::JsonError> deserialize_level_buy_rule(base::JsonValue value) {
  return base::read_json<std::vector<LevelBuyRule>>(value);
}

std::expected<Purpose, base::JsonError> deserialize_purpose_value(base::JsonValue value) {
  return base::read_json<Purpose>(value);
}

}  // namespace strovant::protocol
