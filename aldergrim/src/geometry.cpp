#include "aldergrim/geometry.hpp"

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <span>
#include <string_view>
#include <vector>

#include "aldergrim/centre.hpp"
#include "aldergrim/stage.hpp"
#include "fractal_list.hpp"
#include "macd_lists.hpp"

#include "base/invariant.hpp"

namespace aldergrim {
namespace {

// round_half_away(v * 100.0) / 100.0 of a magnitude (v is +0 or more, or NaN): its hundredfold has no
// fraction at or below -0.5 and its sign is plus, so the rounding adds one for a fraction of a half or
// more and takes no sign.
double round_cents_of_magnitude(double v) {
  const double hundredfold = v * 100.0;
  double rounded = hundredfold;
  if (hundredfold < 4503599627370496.0) {
    const auto whole = static_cast<std::int64_t>(hundredfold);
    const double part = hundredfold - static_cast<double>(whole);
    rounded = static_cast<double>(whole + (part >= 0.5 ? 1 : 0));
  }
#ifndef NDEBUG
  STROVANT_INVARIANT(std::bit_cast<std::uint64_t>(rounded) ==
                         std::bit_cast<std::uint64_t>(detail::round_half_away(hundredfold)),
                     "a magnitude's hundredfold rounds as any value does");
#endif
  return rounded / 100.0;
}

// Whether `text` is `want`: a length and a few bytes, compared in place rather than by a library call.
bool text_is(const std::string& text, std::string_view want) {
  return text.size() == want.size() && std::memcmp(text.data(), want.data(), want.size()) == 0;
}

// A value made by `make` where a list constructs it: the list's element is initialised from the call's
// result itself, not from a copy of it.
template <typename Make>
struct BuiltInPlace {
  Make make;
  operator decltype(make())() const { return make(); }
};
template <typename Make>
BuiltInPlace(Make) -> BuiltInPlace<Make>;

// Calls f(fractal) for every fractal of the listing (see for_each_listed_fractal) at or after `from`, in
// its order. The listing keeps a fractal only when it is later than every one before it, so the first
// fractal at or after `from` is kept (every one before it is earlier) and every fractal kept after it is
// later still: the committed strokes are searched for that first one with one comparison a fractal, and
// from it on the listing's own rule keeps the rest.
//
// With the bars in time order, a stroke lists the fractals of the merged bars from the one before its start
// through the one after its end, in time order, and the next stroke starts where it ended and lists its own
// end fractal, which lies past that: no stroke lists a fractal later than the last listed fractal of any
// stroke after it. So no stroke up to the last one whose last listed fractal is earlier than `from` lists
// one at or after it: the search starts after that stroke, found by walking back from the last stroke (a
// stroke or two for the recent fractals).
template <typename F>
void for_each_listed_fractal_from(const Analyzer& analyzer, const DateTime& from, F f) {
  const std::span<const AnalyzerStroke> strokes = analyzer.strokes();
  std::size_t k = 0;
  if (analyzer.store().bars_in_order()) {
    k = strokes.size();
    while (k > 0 && (strokes[k - 1].fractals.size() < 2 || !(strokes[k - 1].fractals.back().dt < from))) --k;
  }
  bool found = false;  // the first fractal at or after `from` has been met
  DateTime last;
  auto offer = [&](const Fractal& fractal) {
    if (!found) {
      if (fractal.dt < from) return;
      found = true;
    } else if (!(last < fractal.dt)) {
      return;
    }
    last = fractal.dt;
    f(fractal);
  };
  std::size_t j = 1;
  bool hit = false;
  for (; k < strokes.size(); ++k) {
    const std::span<const Fractal> listed = strokes[k].fractals;
    for (j = 1; j < listed.size(); ++j) {
      if (!(listed[j].dt < from)) {
        hit = true;
        break;
      }
    }
    if (hit) break;
  }
  for (; k < strokes.size(); ++k, j = 1) {
    const std::span<const Fractal> listed = strokes[k].fractals;
    for (; j < listed.size(); ++j) offer(listed[j]);
  }
  const detail::IdWindow pending{&analyzer.store(), analyzer.pending()};
  detail::for_each_fractal(pending, [&](std::size_t i, bool is_top) { offer(detail::fractal_at(pending, i, is_top)); });
}

// Built whole, every field given where the entry is made: the members are the stroke indices
// first .. end-1.
CentreGeometry centre_geometry(const Centre& c) {
  std::vector<std::size_t> members(c.end - c.first);
  std::iota(members.begin(), members.end(), c.first);
  return CentreGeometry{.members = std::move(members),
                        .zd = c.zd,
                        .zg = c.zg,
                        .mid = c.mid,
                        .dd = c.dd,
                        .gg = c.gg,
                        .member_count = c.end - c.first,
                        .entry = c.first - 1,
                        .start_at = c.start_at,
                        .end_at = c.end_at};
}

}  // namespace

namespace detail {

double round_half_away(double v) {
  // From 2^52 on every double is whole; NaN and the infinities are kept as they are.
  if (!(std::fabs(v) < 4503599627370496.0)) return v;
  const auto whole = static_cast<std::int64_t>(v);  // toward zero
  const double part = v - static_cast<double>(whole);  // exact: v and its whole part share their leading bits
  const std::int64_t rounded = whole + (part >= 0.5 ? 1 : 0) - (part <= -0.5 ? 1 : 0);
  // The sign of v, so that a value rounding to zero from below stays -0.0.
  return std::copysign(static_cast<double>(rounded), v);
}

}  // namespace detail

std::string centre_position(double previous_low, double previous_high, double last_low, double last_high) {
  if (previous_high < last_low) return "above";
  if (previous_low > last_high) return "below";
  if (last_low == previous_high || previous_low == last_high) return "touch";
  return "overlap";
}

StructureGeometry stroke_geometry(const Analyzer& analyzer) {
  const std::span<const AnalysisBar> bars = analyzer.bars();
  const std::span<const AnalyzerStroke> strokes = analyzer.strokes();
  // The move's status is made in place (its texts are not moved in afterwards).
  StructureGeometry g{.status = current_stroke_status(analyzer)};
  // The MACD pass sums each stroke's span as it goes (for bars in time order), which the stroke's power
  // reading then takes instead of walking the span again.
  const bool in_order = analyzer.store().bars_in_order();
  // Every entry is written by the pass; kept in pages, as a long list a reader throws away.
  PageList<detail::SpanSums> sums;
  sums.resize_for_overwrite(in_order && !strokes.empty() ? strokes.size() + 1 : 0);
  // The readings read the points where they can stand in for the lists, which are then not made.
  const detail::MacdLists macd(bars, g.macd,
                               detail::SpanStops{sums.empty() ? strokes.first(0) : strokes, sums.data_for_overwrite()});
  const bool summed = !sums.empty() && !macd.has_lists();
  // Bars pushed in time order whose closes are all finite have the facts of an empty list.
  const BarListFacts facts = analyzer.store().bars_in_order() && macd.closes_finite() ? BarListFacts() : BarListFacts(bars);
  const PowerReader power = macd.has_lists() ? PowerReader(bars, macd.view(), facts)
                                             : PowerReader(bars, g.macd.points.view(), macd.view().finite_from, facts);
  const std::size_t confirmed = confirmed_stroke_count(analyzer);

  // Each entry is built whole where the list keeps it, its power reading in place.
  g.strokes.reserve(strokes.size());
  std::size_t near = 0;  // each stroke starts where the one before ended
  for (std::size_t i = 0; i < strokes.size(); ++i) {
    const AnalyzerStroke& s = strokes[i];
    const StrokeRange range = stroke_range(s);
    g.strokes.emplace_back(BuiltInPlace{[&] {
      // A span summed by the MACD pass from the bar after the previous stroke's end (which is this one's
      // start) is read from its sums.
      const bool from_sums = summed && sums[i].at != detail::SpanSums::kNone &&
                             sums[i + 1].at != detail::SpanSums::kNone &&
                             (i == 0 || s.start.dt == strokes[i - 1].end.dt);
      const detail::SpanSums& end = sums[i + 1];
      return StrokeGeometry{.power = from_sums ? power.read_summed(sums[i].at, end.at, end.positive, end.negative,
                                                                   end.volume, end.dif, end.dea, near)
                                               : power.read(s.start.dt, s.end.dt, near),
                            .direction = s.direction,
                            .start_at = s.start.dt,
                            .end_at = s.end.dt,
                            .high = range.high,
                            .low = range.low,
                            .start_price = s.start.price,
                            .end_price = s.end.price,
                            .range = round_cents_of_magnitude(std::fabs(s.end.price - s.start.price)),
                            .merged_count = s.merged.size(),
                            .confirmed = i < confirmed};
    }});
  }

  const std::vector<Centre> centres = build_centres(strokes, confirmed);
  g.centres.reserve(centres.size());
  for (const Centre& c : centres) {
    g.centres.emplace_back(BuiltInPlace{[&c] { return centre_geometry(c); }});
  }
  for (std::size_t i = centres.size(); i-- > 0;) {
    if (!centre_is_valid(strokes, centres[i])) continue;
    if (!g.last_centre) {
      g.last_centre = i;
    } else {
      g.previous_centre = i;
      break;
    }
  }
  if (g.last_centre && g.previous_centre) {
    const Centre& p = centres[*g.previous_centre];
    const Centre& l = centres[*g.last_centre];
    g.core_position = centre_position(p.zd, p.zg, l.zd, l.zg);
    g.range_position = centre_position(p.dd, p.gg, l.dd, l.gg);
  }

  const bool all_recent = strokes.size() < 2;
  const DateTime recent_from = all_recent ? DateTime() : strokes[strokes.size() - 2].start.dt;
  auto add_marker = [&](const Fractal& f) {
    g.fractals.push_back(FractalMarker{f.price, f.dt, fractal_confirmed_at(analyzer, f), f.is_top});
  };
  // The recent fractals are few: they are copied aside while the listing is visited, so that the visit
  // calls nothing and keeps its place in registers. A listing with more of them is visited again, each
  // marker added as it comes.
  constexpr std::size_t kFew = 32;
  std::array<Fractal, kFew> few;
  std::size_t recent_count = 0;
  // Every fractal of the listing is recent when fewer than two strokes stand.
  auto visit_recent = [&](auto take) {
    if (all_recent) {
      detail::for_each_listed_fractal(analyzer, take);
    } else {
      for_each_listed_fractal_from(analyzer, recent_from, take);
    }
  };
  visit_recent([&](const Fractal& f) {
    if (recent_count < kFew) few[recent_count] = f;
    ++recent_count;
  });
#ifndef NDEBUG
  {
    // The listing visited whole, each fractal tested.
    auto recent = [&](const Fractal& f) { return all_recent || !(f.dt < recent_from); };
    std::vector<DateTime> want;
    detail::for_each_listed_fractal(analyzer, [&](const Fractal& f) {
      if (recent(f)) want.push_back(f.dt);
    });
    std::vector<DateTime> got;
    visit_recent([&](const Fractal& f) { got.push_back(f.dt); });
    STROVANT_INVARIANT(got == want, "the recent fractals are those of the listing from the recent stroke on");
  }
#endif
  if (recent_count <= kFew) {
    g.fractals.reserve(recent_count);
    for (std::size_t i = 0; i < recent_count; ++i) add_marker(few[i]);
  } else {
    visit_recent(add_marker);
  }

  if (text_is(g.status.availability, "available") && g.status.last_end && g.status.forward && !bars.empty()) {
    const DateTime from = g.status.last_end->move_from;
    g.move_power = power.read(from, bars.back().dt);
    g.forward_power = power.read(from, g.status.forward->dt);
  }

  g.material = strokes.empty() ? "missing_material" : "ready";
  g.pending_count = analyzer.pending().size();
  g.pending_direction = pending_stroke_direction(analyzer);
  return g;
}

}  // namespace aldergrim
