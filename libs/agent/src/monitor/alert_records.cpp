/*
 * Reads the time and the summary that both kinds of monitor card carry, whichever type the variant
 * body holds; any other body type trips an invariant, so a new card type must be handled in both
 * functions.
 */
#include "agent/monitor/alert_records.hpp"

#include <variant>

#include "base/invariant.hpp"

namespace strovant::agent {

base::DateTime card_time(const MonitorCard& card) {
  const std::optional<base::DateTime> at = store::monitor_card_time(card.body);
  STROVANT_INVARIANT(at.has_value(), "a monitor card is a structure or defense entry");
  return *at;
}

const std::string& card_summary(const MonitorCard& card) {
  if (const auto* s = std::get_if<store::StructureEvent>(&card.body)) return s->summary;
  const auto* d = std::get_if<store::DefenseEvent>(&card.body);
  STROVANT_INVARIANT(d != nullptr, "a monitor card is a structure or defense entry");
  return d->summary;
}

}  // namespace strovant::agent
