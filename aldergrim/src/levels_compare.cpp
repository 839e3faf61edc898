/*
 * Turns pairs of spans of one level into comparisons: a span is reduced to area, range, volume and
 * bar count, and a pair becomes four ratios plus a reading of DIF and DEA over the bars between
 * the two. The pairs come from the level's strokes, centres and tail spans, and each result goes
 * to a settled or a provisional list. The forms in `detail` take a PowerReader that a batch can
 * share, while the public ones build their own for one call. The level is only read, so its
 * strokes and centres must be filled in beforehand.
 */
#include "aldergrim/levels_compare.hpp"

#include <cmath>

#include <fmt/format.h>

#include "bar_search.hpp"
#include "levels_detail.hpp"

namespace aldergrim {
namespace {

constexpr std::string_view direction_text(Direction d) {
  return d == Direction::Up ? "Up" : "Down";
}

// Whether `values` over [lo, hi) change sign, and (for DIF) their smallest magnitude. Undecided (2) when
// the range is empty or holds a non-finite value.
struct AxisReading {
  std::optional<double> min_abs;
  uint8_t sign_change = 2;
};

AxisReading axis_reading(const std::vector<double>& values, std::size_t lo, std::size_t hi) {
  // A range that runs past the series is cut to it; if nothing is left, the reading is undecided,
  // not zero.
  if (hi > values.size()) hi = values.size();
  if (lo >= hi) return {};
  double min_abs = std::fabs(values[lo]);
  bool positive = false;
  bool negative = false;
  for (std::size_t i = lo; i < hi; ++i) {
    const double v = values[i];
    // One non-finite value voids the whole range, even if both signs were already seen. This also
    // covers the first value, which seeded `min_abs` unchecked.
    if (!std::isfinite(v)) return {};
    min_abs = std::fmin(min_abs, std::fabs(v));
    // Zero counts as neither sign: 0.3, 0, 0.2 gives no sign change with a smallest magnitude of
    // 0, while 0.2, -0.1 gives a change with 0.1.
    positive = positive || v > 0;
    negative = negative || v < 0;
  }
  return {min_abs, static_cast<uint8_t>(positive && negative ? 1 : 0)};
}

// Searches backwards from `limit`, which is itself excluded and must not exceed the stroke count.
// `i` stays one above the index it tests, so the unsigned counter stops at 0 without wrapping.
std::optional<std::size_t> latest_before(const std::vector<LevelStroke>& strokes, std::size_t limit,
                                         Direction direction) {
  for (std::size_t i = limit; i > 0; --i) {
    if (strokes[i - 1].direction == direction) return i - 1;
  }
  return std::nullopt;
}

}  // namespace

namespace detail {

PowerMetrics span_metrics(const LevelState& level, const PowerReader& reader, const Span& span) {
  StrokePower read;
  const StrokePower* power = nullptr;
  // A committed stroke already carries its power, so the bars are read only for tail spans or an
  // index outside the strokes.
  if (span.kind == SpanKind::Stroke && span.index < level.strokes.size()) {
    power = &level.strokes[span.index].power;
  } else {
    read = reader.read(span.start_at, span.end_at);
    power = &read;
  }
  PowerMetrics m;
  // Only the area on the span's own side is kept, so an area ratio has meaning only between spans
  // of one direction.
  m.area = span.direction == Direction::Up ? power->positive_area : power->negative_area;
  m.range = std::fabs(span.end_price - span.start_price);
  m.avg_volume = power->avg_volume;
  m.bar_count = static_cast<double>(power->bar_count);
  return m;
}

LevelComparison compare_same_direction(const LevelState& level, const PowerReader& reader,
                                       std::string_view name, const Span& first, const Span& second) {
  const PowerMetrics a = span_metrics(level, reader, first);
  const PowerMetrics b = span_metrics(level, reader, second);
  LevelComparison c;
  c.area_ratio = metric_ratio(a.area, b.area);
  c.range_ratio = metric_ratio(a.range, b.range);
  c.volume_ratio = metric_ratio(a.avg_volume, b.avg_volume);
  c.bars_ratio = metric_ratio(a.bar_count, b.bar_count);

  // The bars between the two spans: from the earlier one's end through the later one's start, both ends
  // included, so spans that meet share the one bar at the meeting point.
  const bool second_first = first.start_at >= second.end_at;
  const Span& earlier = second_first ? second : first;
  const Span& later = second_first ? first : second;
  const std::span<const AnalysisBar> bars = level.bar_list();
  // With bars at times 1 to 10, an earlier end at 4 and a later start at 7 give lo = 3 and hi = 7,
  // the bars 4 to 7. These positions also index DIF and DEA, so both series must run parallel to
  // the bars.
  const std::size_t lo = count_before(bars, earlier.end_at);
  const std::size_t hi = count_through(bars, later.start_at);
  const AxisReading dif = axis_reading(level.macd_series().dif, lo, hi);
  const AxisReading dea = axis_reading(level.macd_series().dea, lo, hi);
  c.min_abs_dif = dif.min_abs;
  c.dif_sign_change = dif.sign_change;
  c.dea_sign_change = dea.sign_change;
  c.first = first.id();
  c.second = second.id();
  c.name = std::string(name);
  return c;
}

std::optional<CentreDeparture> centre_departure(const LevelState& level, std::span<const Span> path,
                                                std::size_t centre_index) {
  if (centre_index >= level.centres.size()) return std::nullopt;
  const PricePosition::Departed* d = level.centres[centre_index].position.departed();
  if (d == nullptr) return std::nullopt;
  // An up departure must leave by "zg" and a down one by "zd"; any other mix yields no departure.
  const bool matches = d->direction == Direction::Up ? d->side == "zg" : d->side == "zd";
  if (!matches) return std::nullopt;
  auto find = [&](const SpanId& id) -> std::optional<Span> {
    for (const Span& s : path) {
      if (s.id() == id) return s;
    }
    return std::nullopt;
  };
  auto departure = find(d->departure);
  if (!departure) return std::nullopt;
  // A pullback that is not in `path` leaves only that field empty; a departure that is not there
  // voids the whole result.
  return CentreDeparture{*departure, d->pullback ? find(*d->pullback) : std::nullopt};
}

}  // namespace detail

PowerMetrics span_metrics(const LevelState& level, const Span& span) {
  return detail::span_metrics(level, PowerReader(level.bar_list(), level.macd_series()), span);
}

std::expected<LevelComparison, std::string> compare_spans(const LevelState& level, std::string_view name,
                                                          const Span& first, const Span& second) {
  if (first.direction != second.direction) {
    return std::unexpected(fmt::format("{}: cross-direction pair ({}, {})", name,
                                       direction_text(first.direction), direction_text(second.direction)));
  }
  return detail::compare_same_direction(level, PowerReader(level.bar_list(), level.macd_series()), name, first, second);
}

std::optional<CentreDeparture> centre_departure(const LevelState& level, std::size_t centre_index) {
  return detail::centre_departure(level, level_spans(level), centre_index);
}

LevelComparisonLists level_comparisons(const LevelState& level) {
  return detail::level_comparisons(level, PowerReader(level.bar_list(), level.macd_series()));
}

namespace detail {

LevelComparisonLists level_comparisons(const LevelState& level, const PowerReader& reader) {
  const std::vector<Span> path = level_spans(level);
  const std::vector<LevelStroke>& r = level.strokes;
  const std::size_t c = r.size();
  const std::size_t e = level.centres.size();
  // Needs `level_spans` to list the committed strokes first and in order, so that path[i] is
  // stroke i.
  auto stroke_span = [&](std::size_t i) -> const Span& { return path[i]; };
  std::optional<Span> u;
  std::optional<Span> x;
  for (const Span& s : path) {
    if (s.kind == SpanKind::Unfinished) u = s;
    if (s.kind == SpanKind::AfterExtreme) x = s;
  }

  LevelComparisonLists out;
  // A comparison is provisional while the span it measures can still change: a tail move, or the last
  // stroke while later bars carry it beyond its end.
  auto provisional = [&](const Span& first) {
    // With five strokes and `extended` set, a comparison led by stroke 4 is provisional and one
    // led by stroke 3 is settled.
    return first.kind != SpanKind::Stroke || (level.extended && c > 0 && first.index == c - 1);
  };
  auto target = [&](const Span& first) -> std::vector<LevelComparison>& {
    return provisional(first) ? out.provisional : out.comparisons;
  };
  // Every pair below is chosen in one direction, so the comparison cannot fail.
  auto compare = [&](std::string_view name, const Span& first, const Span& second) {
    return detail::compare_same_direction(level, reader, name, first, second);
  };

  if (c >= 2) {
    // The limit c - 1 keeps the last stroke from being matched with itself.
    if (auto i = latest_before(r, c - 1, r[c - 1].direction)) {
      const Span& last = stroke_span(c - 1);
      target(last).push_back(compare("last_vs_previous", last, stroke_span(*i)));
    }
  }

  std::optional<CentreDeparture> latest;
  if (e >= 1) {
    latest = detail::centre_departure(level, path, e - 1);
    if (latest) {
      const Span& d = latest->departure;
      const std::size_t entry = level.centres[e - 1].entry;
      // An entry outside the strokes, or one running against the departure, is skipped; this keeps
      // the pair in one direction.
      if (entry < c && r[entry].direction == d.direction) {
        target(d).push_back(compare("departure_vs_entry", d, stroke_span(entry)));
      }
      const auto& n = latest->pullback;
      // The pullback's index is used to search the strokes, so a tail span cannot serve here. With
      // departure 6 and pullback 7, the advance is stroke 8 if committed and in the departure's
      // direction, else the unfinished span if it runs that way.
      if (n && n->kind == SpanKind::Stroke) {
        std::optional<Span> advance;
        for (std::size_t j = n->index + 1; j < c; ++j) {
          if (r[j].direction == d.direction) {
            advance = stroke_span(j);
            break;
          }
        }
        if (!advance && u && u->direction == d.direction) advance = u;
        if (advance) target(*advance).push_back(compare("advance_vs_departure", *advance, d));
      }
    }
  }

  if (e >= 2) {
    if (auto earlier = detail::centre_departure(level, path, e - 2)) {
      const Span& d = earlier->departure;
      const std::size_t entry = level.centres[e - 2].entry;
      if (entry < c && r[entry].direction == d.direction) {
        target(d).push_back(compare("previous_departure_vs_entry", d, stroke_span(entry)));
      }
    }
  }

  if (u) {
    // The tail is not among the strokes, so the limit is c and the last stroke may be the match.
    if (auto i = latest_before(r, c, u->direction)) {
      out.provisional.push_back(compare("unfinished_vs_previous", *u, stroke_span(*i)));
    }
  }
  if (x) {
    if (auto i = latest_before(r, c, x->direction)) {
      out.provisional.push_back(compare("after_extreme_vs_previous", *x, stroke_span(*i)));
    }
  }

  // Runs last because it looks for a pair already listed under another name. If the departure is
  // last stroke 6 and the previous one its way is 4, "last_vs_previous" already holds (6, 4).
  // Searching one list is enough, since the leading span alone decides the list.
  if (latest) {
    const Span& d = latest->departure;
    const std::size_t limit = d.kind == SpanKind::Stroke ? d.index : c;
    if (auto p = latest_before(r, limit, d.direction)) {
      std::vector<LevelComparison>& list = target(d);
      const SpanId previous{SpanKind::Stroke, *p};
      bool already = false;
      for (const LevelComparison& k : list) already = already || (k.first == d.id() && k.second == previous);
      if (!already) list.push_back(compare("departure_vs_previous", d, stroke_span(*p)));
    }
  }
  return out;
}

}  // namespace detail

}  // namespace aldergrim
