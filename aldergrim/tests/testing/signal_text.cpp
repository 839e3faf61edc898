/*
 * Renders signal records as text by composition: small helpers format numbers, times, optionals
 * and points, and the record formatters nest those and one another. The set formatter sits on top
 * and reaches the signals inside events through payload_text. No state is kept between calls, so a
 * text depends only on the record passed in. An absent value prints as a lone "-", which keeps
 * each label in place whether or not its value is there.
 */
#include "testing/signal_text.hpp"

#include <fmt/format.h>

namespace aldergrim::testing {
namespace {

// The bare {} is what keeps different values apart; a fixed precision such as {:.2f} would print
// 1.001 and 1.002 alike and hide the difference.
std::string num(double v) {
  return fmt::format("{}", v);
}
std::string at(const DateTime& dt) {
  return dt.to_iso();
}
std::string opt(const std::optional<double>& v) {
  return v ? num(*v) : "-";
}
std::string opt(const std::optional<DateTime>& v) {
  return v ? at(*v) : "-";
}
std::string point(const ExtremePoint& p) {
  return num(p.price) + "@" + at(p.dt);
}

// Expects a variant with double first and ReadingUnavailable among the rest, because that one is
// tested without a guard. The other markers are optional members of the pack.
template <typename... Ts>
std::string reading(const std::variant<double, Ts...>& v) {
  if (const double* d = std::get_if<double>(&v)) return num(*d);
  if (std::holds_alternative<ReadingUnavailable>(v)) return "unavailable";
  // std::holds_alternative does not compile for a type the variant lacks, so the test is only
  // instantiated when the pack contains the marker.
  if constexpr ((std::is_same_v<Ts, NoEnteringStroke> || ...)) {
    if (std::holds_alternative<NoEnteringStroke>(v)) return "no_entering_stroke";
  }
  if constexpr ((std::is_same_v<Ts, NotExamined> || ...)) {
    if (std::holds_alternative<NotExamined>(v)) return "not_examined";
  }
  // Reached by whichever alternative has no test above, so a marker added to a variant prints as
  // this one until it gets its own branch.
  return "no_later_move";
}

std::string power_check_text(const PowerCheck& p) {
  return fmt::format("power(leaving {} vs_entering {} high {} {}..{} new_extreme {})", opt(p.leaving_power),
                     opt(p.leaving_vs_entering), num(p.leaving_high), at(p.leaving_start), at(p.leaving_end),
                     p.new_extreme);
}

// Placeholders are filled by position: a new field needs its label in the format string and its
// argument at the same place in the list.
std::string third_text(const ThirdBuySignal& s) {
  return fmt::format(
      "third_buy(id {} state {} leaving {} vs_entering {} high {} {}..{} new_extreme {} low {} core {}..{} outer "
      "{}..{} members {} centre {} child_centre {} middle {} child {})",
      s.id, s.state, opt(s.leaving_power), opt(s.leaving_vs_entering), num(s.leaving_high), at(s.leaving_start),
      at(s.leaving_end), s.new_extreme, point(s.low), num(s.zd), num(s.zg), num(s.dd), num(s.gg), s.members,
      at(s.centre_start), s.child_centre, s.middle ? lower_check_text(*s.middle) : "-",
      s.child ? divergence_text(*s.child) : "-");
}

// The leaving power is a plain number here, hence num, while the third buy holds it as an optional
// and goes through opt.
std::string first_text(const FirstBuySignal& s) {
  return fmt::format(
      "first_buy(id {} state {} parent_low {} leaving {} ratio {} {}..{} last {} low {} core {}..{} outer {}..{} "
      "members {} centre {} descending {} child_centre {} middle {} child {})",
      s.id, s.state, num(s.parent_low_price), num(s.leaving_power), num(s.power_ratio), at(s.leaving_start),
      at(s.leaving_end), s.leaving_is_last, point(s.low), num(s.zd), num(s.zg), num(s.dd), num(s.gg), s.members,
      at(s.centre_start), s.descending_centres, s.child_centre, s.middle ? lower_check_text(*s.middle) : "-",
      s.child ? divergence_text(*s.child) : "-");
}

std::string sell_text(const SellSignal& s) {
  std::string setup = "-";
  // Built beforehand because it nests a whole power check; without a setup the sell line ends in
  // "-".
  if (s.setup) {
    setup = fmt::format("setup({} later_vs_leaving {} later_higher {})", power_check_text(s.setup->power),
                        reading(s.setup->later_vs_leaving), s.setup->later_higher);
  }
  return fmt::format(
      "sell(id {} state {} up_power {} top {} {}..{} last {} divergence {} lower_high {} middle_top_divergence {} "
      "child {} {})",
      s.id, s.sell_state, opt(s.up_power), num(s.up_end_price), at(s.up_start), at(s.up_end), s.up_is_last,
      s.divergence, s.lower_high, s.middle_top_divergence, s.child ? divergence_text(*s.child) : "-", setup);
}

}  // namespace

std::string span_text(const Span& s) {
  return fmt::format("{}#{} {} {}@{} -> {}@{}", span_kind_text(s.kind), s.index,
                     s.direction == Direction::Up ? "up" : "down", num(s.start_price), at(s.start_at),
                     num(s.end_price), at(s.end_at));
}

std::string divergence_text(const Divergence& d) {
  return fmt::format(
      "divergence(entering {} {}..{} leaving {} {}..{} last {} core {}..{} outer {}..{} members {} centre {} ratio "
      "{} confirmed {} leaving_span {} extreme {})",
      num(d.entering_power), at(d.entering_start), at(d.entering_end), num(d.leaving_power), at(d.leaving_start),
      at(d.leaving_end), d.leaving_is_last, num(d.core_low), num(d.core_high), num(d.outer_low), num(d.outer_high),
      d.members, at(d.centre_start), num(d.ratio), opt(d.confirmed_at), span_text(d.leaving), point(d.extreme));
}

// Both powers go through reading, as either may hold a marker saying why there is no number; the
// ratio is merely present or absent.
std::string lower_check_text(const LowerCheck& m) {
  return fmt::format(
      "check(ratio {} entering {} {}..{} leaving {} {}..{} last {} core {}..{} outer {}..{} members {} centre {} "
      "confirmed {} extreme_beyond {})",
      opt(m.ratio), reading(m.entering_power), at(m.entering_start), at(m.entering_end), reading(m.leaving_power),
      at(m.leaving_start), at(m.leaving_end), m.leaving_is_last, num(m.core_low), num(m.core_high),
      num(m.outer_low), num(m.outer_high), m.members, at(m.centre_start), opt(m.confirmed_at), m.extreme_beyond);
}

std::string confirmation_text(const Confirmation& c) {
  return fmt::format("confirmation(state {} child_centre {} middle {} child {})", c.state, c.child_centre,
                     c.middle ? lower_check_text(*c.middle) : "-", c.child ? divergence_text(*c.child) : "-");
}

// Dispatches on the position in the variant: 0 third buy, 1 first buy, 2 sell. The default branch
// also takes a valueless variant, for which std::get throws.
std::string payload_text(const SignalPayload& payload) {
  switch (payload.index()) {
    case 0:
      return third_text(std::get<0>(payload));
    case 1:
      return first_text(std::get<1>(payload));
    default:
      return sell_text(std::get<2>(payload));
  }
}

std::string signal_set_text(const SignalSet& set) {
  // These four lines are written whatever is set, so a missing signal changes its own line and
  // does not shift the ones after it.
  std::string out = fmt::format("{}\n{}\n{}\nmiddle_last_low {}\n", set.third_buy ? third_text(*set.third_buy) : "third_buy -",
                                set.first_buy ? first_text(*set.first_buy) : "first_buy -",
                                set.sell ? sell_text(*set.sell) : "sell -",
                                set.middle_last_low ? point(*set.middle_last_low) : "-");
  // Keeps absent events apart from an empty list: the first gives "events -", the second "events
  // 0".
  if (!set.events) return out + "events -\n";
  out += fmt::format("events {}\n", set.events->size());
  for (const SignalEvent& e : *set.events) {
    out += fmt::format("  {} kind {} {}\n", at(e.at), e.kind, payload_text(e.payload));
  }
  return out;
}

}  // namespace aldergrim::testing
