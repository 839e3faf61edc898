/*
 * Works out where price stands against a centre's core, the band from zd to zg, and how it got
 * there. level_spans flattens a level into one path of spans; classify_price_position reads a path
 * of that shape beside the bars and answers inside, departed or never met, or an error text when
 * its inputs contradict each other. Bars and spans are matched by date-time alone, and nothing is
 * kept between calls.
 */
#include "aldergrim/levels_state.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "bar_search.hpp"

namespace aldergrim {
namespace {

using detail::count_through;
using detail::extreme_of;

std::span<const AnalysisBar> slice(std::span<const AnalysisBar> bars, BarRange r) {
  return bars.subspan(r.lo, r.size());
}

// The first path item holding `at` (start_at < at <= end_at).
std::optional<std::size_t> item_holding(std::span<const Span> path, const DateTime& at) {
  // Where one span ends at the moment the next starts, that moment belongs to the earlier span.
  // The path's very first start belongs to none, so callers must handle an empty answer.
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i].start_at < at && at <= path[i].end_at) return i;
  }
  return std::nullopt;
}

std::vector<SpanId> ids_after(std::span<const Span> path, std::size_t item) {
  std::vector<SpanId> ids;
  for (std::size_t i = item + 1; i < path.size(); ++i) ids.push_back(path[i].id());
  return ids;
}

std::string no_segment(const DateTime& at, const Centre& centre) {
  return fmt::format("no segment holds {} (centre starting at stroke {})", at.display(), centre.first);
}

}  // namespace

uint8_t PricePosition::tag() const {
  // A departed position takes its tag from the kind of its departure span; the other outcomes have
  // fixed tags.
  if (const Departed* d = departed()) return static_cast<uint8_t>(d->departure.kind);
  return inside() ? 3 : 4;
}

BarRange bars_between(std::span<const AnalysisBar> bars, DateTime from, DateTime to) {
  const std::size_t lo = count_through(bars, from);
  const std::size_t hi = count_through(bars, to);
  // A `to` that counts fewer bars than `from` gives an empty range, not a reversed one: counts 7
  // and 4 become {7, 7}.
  return {lo, hi < lo ? lo : hi};
}

std::expected<PricePosition, std::string> classify_price_position(std::span<const AnalysisBar> bars,
                                                                  std::span<const Span> path,
                                                                  std::size_t first_index,
                                                                  const Centre& centre) {
  if (bars.empty()) return std::unexpected(std::string("a level with strokes has bars"));
  const double zg = centre.zg;
  const double zd = centre.zd;
  const bool closed = centre.state == CentreState::Closed;
  // Members outside the path would make every index below meaningless; a caller's mistake, reported.
  if (centre.first < first_index || centre.first + 2 >= first_index + path.size() ||
      (closed && centre.closed_by >= first_index + path.size())) {
    return std::unexpected(
        fmt::format("centre starting at stroke {}: its members lie outside the path of {} "
                    "spans from stroke {}",
                    centre.first, path.size(), first_index));
  }
  // The check above keeps these subtractions from wrapping: first 7 with first_index 5 gives f = 2
  // and t = 4, which needs a path of at least five spans.
  const std::size_t f = centre.first - first_index;
  const std::size_t t = f + 2;
  const Span& third = path[t];

  // A closed centre is read only up to the stroke that closed it.
  double ref_price = 0;
  DateTime ref_at;
  if (closed) {
    const std::size_t c = centre.closed_by - first_index;
    // Later lookups must not see spans past the closing stroke. `third` stays valid, since only
    // the view shrinks.
    path = path.first(c + 1);
    ref_price = path[c].end_price;
    ref_at = path[c].end_at;
  } else {
    ref_price = bars.back().close;
    ref_at = bars.back().dt;
  }

  const bool above = ref_price > zg;
  // A price on either edge counts as inside: with a core of [10, 12], 12 is inside and 12.5 is
  // above.
  if (!above && !(ref_price < zd)) {
    if (closed) {
      return std::unexpected(
          fmt::format("centre starting at stroke {}: the stroke that closed it ends inside its core [{}, {}]",
                      centre.first, zd, zg));
    }
    const DateTime& last_at = bars.back().dt;
    if (last_at <= third.end_at) return PricePosition{PricePosition::Inside{third.id()}};
    const auto holder = item_holding(path, last_at);
    if (!holder) return std::unexpected(no_segment(last_at, centre));
    return PricePosition{PricePosition::Inside{path[*holder].id()}};
  }

  // Price is beyond the core on the reference side. Walk back from the reference to the last bar that
  // touched the core (or crossed to the other side): price left the core at that bar or the one after.
  const Direction toward = above ? Direction::Up : Direction::Down;
  auto beyond = [&](double price) { return above ? price > zg : price < zd; };
  const BarRange scan = bars_between(bars, third.end_at, ref_at);
  std::optional<std::size_t> stop;
  for (std::size_t i = scan.hi; i > scan.lo; --i) {
    const AnalysisBar& b = bars[i - 1];
    const bool touches = b.low <= zg && b.high >= zd;
    // A bar that jumped clear across the core touches nothing yet must still end the walk: with
    // core [10, 12] and price now above, a bar from 8 to 9 stops it.
    const bool other_side = above ? b.high < zd : b.low > zg;
    if (touches || other_side) {
      stop = i - 1;
      break;
    }
  }

  std::size_t leave = 0;
  if (stop) {
    const AnalysisBar& b = bars[*stop];
    const auto holder = item_holding(path, b.dt);
    // The stop bar is itself the leaving bar when it closes beyond the core within a span heading
    // that way.
    if (beyond(b.close) && holder && path[*holder].direction == toward) {
      leave = *stop;
    } else {
      // Otherwise the next bar is taken, if the scan has one: with scan.hi 30, stop 24 gives 25
      // but stop 29 stays 29.
      leave = *stop + 1 < scan.hi ? *stop + 1 : *stop;
    }
  } else if (!scan.empty() && !beyond(third.end_price)) {
    // The third member ended short of the reference side, yet every scanned bar lies wholly beyond
    // the core, so the first of them is where price left.
    leave = scan.lo;
  } else {
    // `end` is exclusive: first 7 and end 10 make three members. Only a centre of at most three
    // may go unmet; a longer one is reported as an error.
    const std::size_t members = centre.end - centre.first;
    if (members > 3) {
      return std::unexpected(fmt::format(
          "centre starting at stroke {}: {} members but the path never meets the core [{}, {}] (ended {}, "
          "path {} bars after {}, until {}, side {})",
          centre.first, members, zd, zg, closed, scan.size(), third.end_at.display(), ref_at.display(),
          above ? "above" : "below"));
    }
    return PricePosition{PricePosition::NeverMet{third.id(), ids_after(path, t)}};
  }

  const DateTime leave_at = bars[leave].dt;
  const auto dep_item = item_holding(path, leave_at);
  if (!dep_item) return std::unexpected(no_segment(leave_at, centre));
  const Span& dep = path[*dep_item];
  const bool dep_is_stroke = dep.kind == SpanKind::Stroke;

  PricePosition::Departed d{
      .departure = dep.id(), .side = above ? "zg" : "zd", .leave_at = leave_at, .direction = dep.direction};

  std::optional<std::size_t> pullback_item;
  // Only a finished stroke can have a pullback, and an after-extreme span never serves as one.
  if (dep_is_stroke && *dep_item + 1 < path.size() && path[*dep_item + 1].kind != SpanKind::AfterExtreme) {
    pullback_item = *dep_item + 1;
    const Span& pb = path[*pullback_item];
    d.pullback = pb.id();
    // The pullback's point nearest to the core: its lowest low above the core, its highest high below.
    d.pullback_extreme = extreme_of(slice(bars, bars_between(bars, pb.start_at, pb.end_at)), !above);
    if (d.pullback_extreme) {
      const double edge = above ? zg : zd;
      const double p = d.pullback_extreme->price;
      // Only the near edge is tested. Above a zg of 12, a pullback low of 12 is "at", 12.3
      // "beyond" and 11.8 "inside", as is a low under zd.
      d.pullback_relation = p == edge ? "at" : beyond(p) ? "beyond" : "inside";
    }
  }

  const bool moves_toward = dep.direction == toward;
  if (moves_toward) {
    d.departure_extreme = extreme_of(slice(bars, bars_between(bars, dep.start_at, dep.end_at)), above);
  } else {
    // A departure span running the other way counts only from the leaving bar, so its earlier
    // prices stay out of the extreme.
    const std::size_t through = count_through(bars, dep.end_at);
    d.departure_extreme = extreme_of(bars.subspan(leave, through > leave ? through - leave : 0), above);
  }

  if (moves_toward && d.departure_extreme) {
    const std::size_t member_end = std::min(centre.end - first_index, path.size());
    double bound = above ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    for (std::size_t i = f; i < member_end; ++i) {
      // The departure may itself be a member; its own ends must not set the bound it is measured
      // against.
      if (dep_is_stroke && i == *dep_item) continue;
      bound = above ? std::fmax(bound, std::fmax(path[i].start_price, path[i].end_price))
                    : std::fmin(bound, std::fmin(path[i].start_price, path[i].end_price));
    }
    const double x = d.departure_extreme->price;
    // The test is strict: above a bound of 13, a high of 13.5 gives 1 while 13 gives 0.
    d.new_extreme = (above ? x > bound : x < bound) ? 1 : 0;
  }

  // The stroke test must come first, because level_spans gives the other kinds index 0, which
  // would read as a real stroke.
  d.departure_in_centre = dep_is_stroke && first_index + dep.index < centre.end;
  if (!closed) d.later = pullback_item ? ids_after(path, *pullback_item) : std::vector<SpanId>{};
  return PricePosition{std::move(d)};
}

std::optional<double> metric_ratio(std::optional<double> first, std::optional<double> second) {
  // The negated comparisons also turn away NaN. A zero `first` is allowed, a zero `second` is not:
  // 3 over 4 gives 0.75, 3 over 0 gives nothing.
  if (!first || !second || !(*first >= 0) || !(*second > 0)) return std::nullopt;
  return *first / *second;
}

}  // namespace aldergrim

namespace aldergrim {

std::vector<Span> level_spans(const LevelState& level) {
  std::vector<Span> path;
  path.reserve(level.strokes.size() + 2);
  for (std::size_t i = 0; i < level.strokes.size(); ++i) {
    const LevelStroke& s = level.strokes[i];
    path.push_back({SpanKind::Stroke, i, s.start_price, s.end_price, s.start_at, s.end_at, s.direction});
  }
  // The optional spans follow the strokes in this order, which ids_after and the pullback's
  // next-item test rely on.
  if (const auto& u = level.unfinished) {
    path.push_back(
        {SpanKind::Unfinished, 0, u->start_price, u->end_price, u->start_at, u->end_at, u->direction});
  }
  if (const auto& x = level.after_extreme) {
    path.push_back(
        {SpanKind::AfterExtreme, 0, x->start_price, x->end_price, x->start_at, x->end_at, x->direction});
  }
  return path;
}

}  // namespace aldergrim
