/*
 * Turns strokes, centres and MACD histogram areas into first-buy, third-buy and sell signals. A
 * level context is built first from an analyzer and its MACD. The setups are then read on the
 * parent level from how price departed from a valid centre, and the detectors locate the exact
 * turn in finer bars and grade it on the middle level and, when given, the child. Moves are
 * addressed by stroke index throughout, where an index equal to the stroke count means the
 * unfinished move after the last committed stroke. Bar ranges exclude the starting instant and
 * include the ending one, so neighbouring moves never share a bar. Searches assume bars and
 * strokes in time order.
 */
#include "aldergrim/signal.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <utility>

#include "aldergrim/levels.hpp"
#include "bar_search.hpp"
#include "signal_detail.hpp"

namespace aldergrim {
namespace {

using detail::count_before;
using detail::count_through;
using detail::extreme_of;

// Number of committed strokes whose start is before `at` (at or before it when `inclusive`). Stroke starts
// strictly increase, so this is a binary search.
std::size_t strokes_starting_before(std::span<const AnalyzerStroke> strokes, const DateTime& at, bool inclusive) {
  // The predicate has to hold for a prefix of the strokes, which it does because starts strictly
  // increase. With starts at 10, 20 and 30 and `at` 20, the exclusive form answers 1 and the
  // inclusive form 2. The answer is also the index of the first stroke that fails the test.
  const auto it = std::partition_point(strokes.begin(), strokes.end(), [&](const AnalyzerStroke& s) {
    return inclusive ? !(at < s.start.dt) : s.start.dt < at;
  });
  return static_cast<std::size_t>(it - strokes.begin());
}

// The end a stroke has once the level's extension is applied: only the last committed stroke can
// be extended. Code that compares a stroke's end with a time or price must come through here or it
// will miss the extension. `i` must index a committed stroke, as the access is unchecked.
ExtremePoint effective_end(const LevelContext& level, std::size_t i) {
  const auto& strokes = level.analyzer.strokes();
  if (i + 1 == strokes.size() && level.extension) return *level.extension;
  return strokes[i].end;
}

// A NaN price gives way to the other one.
double span_high(const Span& s) {
  return std::fmax(s.start_price, s.end_price);
}
double span_low(const Span& s) {
  return std::fmin(s.start_price, s.end_price);
}

// Half-open on the left: a span from 10 to 20 holds 20 but not 10. An extreme on the turn shared
// by two moves therefore belongs to the earlier one, the same rule lower_divergence applies to
// committed strokes.
bool holds(const Span& s, const DateTime& at) {
  return s.start_at < at && at <= s.end_at;
}

// Strokes [a, b) as the centre builder should see them: when the range reaches the last committed stroke
// and the level has an extension, that stroke ends at the extension. The builder reads only starts, ends
// and directions, so the modified range is a copy of just those; an unmodified range is borrowed.
class CentreStrokes {
 public:
  CentreStrokes(const LevelContext& level, std::size_t a, std::size_t b) {
    const std::span<const AnalyzerStroke> all = level.analyzer.strokes();
    // The order of the two clamps matters: `b` is cut to the list first, then `a` to `b`, so a
    // range lying past the end becomes empty and the subtraction and subspan below stay in range.
    b = std::min(b, all.size());
    a = std::min(a, b);
    // The `b > a` test keeps an empty range out of this branch, where copy_.back() would have no
    // element.
    if (b > a && b == all.size() && level.extension) {
      copy_.reserve(b - a);
      for (std::size_t i = a; i < b; ++i) {
        AnalyzerStroke& t = copy_.emplace_back();
        t.start = all[i].start;
        t.end = all[i].end;
        t.direction = all[i].direction;
      }
      copy_.back().end = *level.extension;
      // Taken after the last element is added, since growth could move the buffer. The view points
      // into this object's own vector, so a copy of the object would go on viewing the source's
      // buffer; use instances where they are built.
      view_ = copy_;
    } else {
      view_ = all.subspan(a, b - a);
    }
  }

  std::span<const AnalyzerStroke> strokes() const { return view_; }

 private:
  std::vector<AnalyzerStroke> copy_;
  std::span<const AnalyzerStroke> view_;
};

// The centre's stroke indices count from the start of the range, not of the level, so a caller
// whose range starts at `a` has to add `a` back.
std::optional<Centre> latest_valid(const CentreStrokes& range) {
  return last_valid_centre(range.strokes(), range.strokes().size());
}

// Whether the move is the one price is still making. With five strokes, position 5 (the unfinished
// move) qualifies always, and position 4 only while the level has an extension.
bool leaving_is_last(const LevelContext& level, std::size_t position) {
  return position == level.count() || (position + 1 == level.count() && level.extension.has_value());
}

// A leaving move that may close a divergence: the centre's last member once it has at least four, or
// the move right after the centre.
bool leaves_at_centre_edge(const CentreFromStroke& c, std::size_t position) {
  // For members 4 to 6, stroke 6 does not qualify because the centre has just three members, but
  // stroke 7 does. For members 4 to 7, both 7 and 8 qualify.
  return (position == c.last_member && c.last_member >= c.first_member + 3) || position == c.last_member + 1;
}

// Looks at bars strictly later than `after`; a low made in the same bar as the high that starts
// the search is not considered.
std::optional<ExtremePoint> lowest_after(std::span<const AnalysisBar> bars, const DateTime& after) {
  return extreme_of(bars.subspan(count_through(bars, after)), false);
}

// Touching the price counts as reaching it. The bar at `after` itself is skipped, and a NaN high
// compares false and so never counts.
bool any_high_at_or_above_after(std::span<const AnalysisBar> bars, const DateTime& after, double price) {
  for (std::size_t i = count_through(bars, after); i < bars.size(); ++i) {
    if (bars[i].high >= price) return true;
  }
  return false;
}

// `first_index` must be the stroke index the path was built from: path_from numbers its strokes
// from 0, while the centre counts over the level's strokes. A price that has not departed and a
// path that cannot be classified both come back empty, so callers cannot tell them apart.
std::optional<PricePosition::Departed> departure_from(const LevelContext& level, std::span<const Span> path,
                                                      std::size_t first_index, const Centre& centre) {
  // A path that contradicts its own centre cannot come from the level's strokes; it yields no setup.
  auto position = classify_price_position(level.bars(), path, first_index, centre);
  if (!position) return std::nullopt;
  if (const auto* d = position->departed()) return *d;
  return std::nullopt;
}

// Fills in only what the centre and its entering move tell; the powers, the leaving move and the
// confirmation are the caller's to add. The centre's `end` is exclusive, so first 2 and end 5 give
// 3 members.
LowerCheck check_from_centre(const CentreFromStroke& c) {
  LowerCheck m;
  m.entering_start = c.entering.start_at;
  m.entering_end = c.entering.end_at;
  m.core_low = c.centre.zd;
  m.core_high = c.centre.zg;
  m.outer_low = c.centre.dd;
  m.outer_high = c.centre.gg;
  m.members = c.centre.end - c.centre.first;
  m.centre_start = c.centre.start_at;
  return m;
}

// "%Y-%m-%dT%H:%M:%S". Every detector run names its signals, so the common four-digit years are written
// by hand; any other year takes the calendar's own spelling.
void append_iso_seconds(std::string& out, const DateTime& dt) {
  const strovant::base::Date date = dt.date();
  const int32_t year = date.year();
  // The digit writer below handles two digits at a time. Year 10000 would give 100 for the leading
  // pair, whose tens value of 10 is no digit character.
  if (year < 0 || year > 9999) {
    out += dt.to_iso_seconds();
    return;
  }
  auto two = [](char* p, uint32_t v) {
    p[0] = static_cast<char>('0' + v / 10);
    p[1] = static_cast<char>('0' + v % 10);
  };
  char text[19] = {'0', '0', '0', '0', '-', '0', '0', '-', '0', '0', 'T', '0', '0', ':', '0', '0', ':', '0', '0'};
  // Year 2024 is written as the pairs 20 and 24. The separators are already in the template, so
  // the offsets 0, 2, 5, 8, 11, 14 and 17 must keep stepping over them.
  two(text, static_cast<uint32_t>(year) / 100);
  two(text + 2, static_cast<uint32_t>(year) % 100);
  two(text + 5, date.month());
  two(text + 8, date.day());
  two(text + 11, dt.hour());
  two(text + 14, dt.minute());
  two(text + 17, dt.second());
  out.append(text, sizeof text);
}

}  // namespace

// ---- Level context ------------------------------------------------------------------------------------

LevelContext level_context(const Analyzer& analyzer, const MacdSeries& macd) {
  // The extension and the number of usable strokes come from one call and are stored together, so
  // the queries below see a consistent pair.
  const UsableStrokes u = usable_strokes(analyzer);
  LevelContext level{std::nullopt, std::nullopt, analyzer, macd, u.extension, u.usable};
  if (!analyzer.strokes().empty()) {
    const AnalyzerStroke& last = analyzer.strokes().back();
    // The tail is measured from where the last stroke really ends now. Starting from the committed
    // end while an extension exists would count the extended part twice, once in the stroke and
    // once in the tail. Without strokes both tail spans stay empty.
    const ExtremePoint end = u.extension ? *u.extension : last.end;
    TailSpans tails = tail_spans(analyzer, last.direction, end.dt, end.price);
    level.unfinished = std::move(tails.unfinished);
    level.after_extreme = std::move(tails.after_extreme);
  }
  return level;
}

// The id depends on nothing but the instants and their order, so a signal found again with the
// same turning points gets the same id, and one whose low has moved gets a new one. Twenty
// characters are reserved for each instant: nineteen of text and one separator.
std::string signal_id(std::span<const DateTime> instants) {
  std::string id;
  id.reserve(instants.size() * 20);
  for (std::size_t i = 0; i < instants.size(); ++i) {
    if (i > 0) id += '|';
    append_iso_seconds(id, instants[i]);
  }
  return id;
}

// ---- Stroke and centre queries ------------------------------------------------------------------------

std::vector<Centre> valid_centres(const LevelContext& level) {
  // The range starts at stroke 0, so the centres' indices are level indices and callers can use
  // `first - 1` directly as the entering stroke. Building and validating must use the same range,
  // or an extended last stroke would be judged by its old end.
  const CentreStrokes range(level, 0, level.usable);
  std::vector<Centre> centres = build_centres(range.strokes(), range.strokes().size());
  std::erase_if(centres, [&](const Centre& c) { return !centre_is_valid(range.strokes(), c); });
  return centres;
}

// Gives the same kind of list as valid_centres, but redoes only the part after the first changed
// stroke. It keeps its own copy of the strokes as last walked, with the extension applied. The
// returned reference is to a member that the next call rewrites.
const std::vector<Centre>& detail::ValidCentreMemo::of(const LevelContext& level) {
  const std::span<const AnalyzerStroke> strokes = level.analyzer.strokes();
  const std::size_t n = std::min(level.usable, strokes.size());
  // Prices are compared by their bits, so a NaN equals an identical NaN and does not force a new
  // walk each time, while zeros of opposite sign count as different.
  auto same = [](const ExtremePoint& a, const ExtremePoint& b) {
    return std::bit_cast<uint64_t>(a.price) == std::bit_cast<uint64_t>(b.price) && a.dt == b.dt;
  };
  // The first stroke that differs from what was walked.
  std::size_t k = 0;
  const std::size_t common = std::min(n, strokes_.size());
  while (k < common) {
    const AnalyzerStroke& s = strokes[k];
    const AnalyzerStroke& w = strokes_[k];
    // The extension is applied before comparing, so a last stroke whose extension has moved shows
    // up as changed even though its committed fields have not. With ten strokes walked and only
    // that one moved, `k` stops at 9 and one stroke is walked again.
    const ExtremePoint end = k + 1 == strokes.size() && level.extension ? *level.extension : s.end;
    if (!same(s.start, w.start) || !same(end, w.end) || s.direction != w.direction) break;
    ++k;
  }
  // Resizing has to wait until the comparison is done, since the old entries are what it compares
  // with. When the list has only become shorter, `k` equals `n` and the loop below copies nothing.
  strokes_.resize(n);
  for (std::size_t i = k; i < n; ++i) {
    AnalyzerStroke& t = strokes_[i];
    t.start = strokes[i].start;
    t.end = i + 1 == strokes.size() && level.extension ? *level.extension : strokes[i].end;
    t.direction = strokes[i].direction;
  }
  // The rewind must come before the extension: strokes from `k` on were walked with values that no
  // longer hold.
  walk_.rewind(k);
  walk_.extend_to(strokes_, n);

  // Closed centres whose closing stroke comes before `k` are unchanged, and so is their validity.
  std::size_t kept = 0;
  while (kept < all_.size() && all_[kept].state == CentreState::Closed && all_[kept].closed_by < k) ++kept;
  // The unchanged prefix was counted on the old list, so this replacement cannot move above that
  // loop. valid_ runs parallel to all_: it is cut to the prefix, then one flag is added for each
  // centre after it.
  all_ = walk_.centres(strokes_, n);
  valid_.resize(kept);
  for (std::size_t i = kept; i < all_.size(); ++i) valid_.push_back(centre_is_valid(strokes_, all_[i]));
  centres_.clear();
  for (std::size_t i = 0; i < all_.size(); ++i) {
    if (valid_[i]) centres_.push_back(all_[i]);
  }
  return centres_;
}

Span stroke_span(const LevelContext& level, std::size_t i) {
  const AnalyzerStroke& s = level.analyzer.strokes()[i];
  const ExtremePoint end = effective_end(level, i);
  return Span{SpanKind::Stroke, i, s.start.price, end.price, s.start.dt, end.dt, s.direction};
}

std::vector<Span> path_from(const LevelContext& level, std::size_t i) {
  std::vector<Span> path;
  const std::size_t count = level.count();
  // Guards the unsigned subtraction when `i` lies past the last stroke, and leaves room for the
  // two tail spans.
  path.reserve((count > i ? count - i : 0) + 2);
  for (std::size_t k = i; k < count; ++k) {
    Span s = stroke_span(level, k);
    // Indices restart at 0 for the path, so a departure index read from it needs the starting
    // stroke added back. With a path from stroke 4, index 5 is level stroke 9.
    s.index = k - i;
    path.push_back(s);
  }
  if (level.unfinished) path.push_back(*level.unfinished);
  if (level.after_extreme) path.push_back(*level.after_extreme);
  return path;
}

// Finds the stroke that starts before `at` and ends at or after it, among usable strokes only. For
// strokes 10 to 20 and 20 to 30, the instant 20 belongs to the first and 25 to the second. An
// instant at or before the first start, or past the last usable end, has no stroke.
std::optional<StrokeAt> stroke_containing(const LevelContext& level, DateTime at) {
  const std::span<const AnalyzerStroke> strokes = level.analyzer.strokes();
  const std::size_t usable = std::min(level.usable, strokes.size());
  const std::size_t before = strokes_starting_before(strokes.first(usable), at, false);
  if (before == 0) return std::nullopt;
  const std::size_t i = before - 1;
  if (effective_end(level, i).dt < at) return std::nullopt;
  return StrokeAt{i, stroke_span(level, i)};
}

bool centre_between(const LevelContext& level, DateTime from, DateTime to) {
  const std::span<const AnalyzerStroke> strokes = level.analyzer.strokes();
  const std::size_t usable = std::min(level.usable, strokes.size());
  // `a` is the first stroke starting at or after `from`, and `c` below is the first one ending
  // after `to`, so just strokes lying wholly between the two times can form the centre. With
  // strokes 10-20, 20-30, 30-40 and 40-50 and the window 10 to 45, strokes 0 to 2 are examined.
  const std::size_t a = strokes_starting_before(strokes, from, false);
  if (a >= usable || to < effective_end(level, a).dt) return false;
  std::size_t c = usable;
  for (std::size_t i = a + 1; i < usable; ++i) {
    if (to < effective_end(level, i).dt) {
      c = i;
      break;
    }
  }
  const CentreStrokes range(level, a, c);
  for (const Centre& centre : build_centres(range.strokes(), range.strokes().size())) {
    if (centre_is_valid(range.strokes(), centre)) return true;
  }
  return false;
}

std::optional<CentreFromStroke> latest_centre_from(const LevelContext& level, DateTime from,
                                                   std::optional<DateTime> until, Direction direction,
                                                   bool strict) {
  const std::span<const AnalyzerStroke> strokes = level.analyzer.strokes();
  const std::size_t count = strokes.size();
  // `from` must be the exact start of a stroke running in `direction`; a time inside a stroke
  // gives no answer rather than the nearest stroke.
  const std::size_t e = strokes_starting_before(strokes, from, false);
  if (e >= count || strokes[e].start.dt != from || strokes[e].direction != direction) return std::nullopt;
  // With `strict`, a stroke starting exactly at `until` is left out; without it, that stroke is
  // included. `bound` is returned without the cut to usable strokes, because callers compare it
  // with the stroke count to learn whether the range runs to the end of the list.
  const std::size_t bound = until ? strokes_starting_before(strokes, *until, !strict) : count;
  const std::size_t h = std::min(bound, level.usable);
  if (e >= h) return std::nullopt;
  const std::optional<Centre> centre = latest_valid(CentreStrokes(level, e, h));
  // A centre on the very first stroke has no move entering it, and the index below would wrap
  // around. A centre starting on the range's own first stroke takes the stroke before `from` as
  // its entering one.
  if (!centre || e + centre->first == 0) return std::nullopt;
  const Span entering = stroke_span(level, e + centre->first - 1);
  if (entering.direction != direction) return std::nullopt;
  // Range indices become level indices here: with `e` 4 and a centre of first 1 and end 4, the
  // entering stroke is 4 and the members are 5 to 7, `last_member` being inclusive.
  return CentreFromStroke{*centre, entering, e, bound, e + centre->first, e + centre->end - 1};
}

// Answers an up move whose end no later bar has exceeded. The unfinished move is accepted at index
// count(); other indices past the strokes, and down moves, give nothing.
std::optional<StandingUp> standing_up_span(const LevelContext& level, std::size_t i) {
  Span span;
  if (i < level.count()) {
    if (level.analyzer.strokes()[i].direction != Direction::Up) return std::nullopt;
    span = stroke_span(level, i);
  } else if (i == level.count() && level.unfinished && level.unfinished->direction == Direction::Up) {
    span = *level.unfinished;
  } else {
    return std::nullopt;
  }
  // An equal later high leaves the top standing.
  const std::span<const AnalysisBar> bars = level.bars();
  for (std::size_t k = count_through(bars, span.end_at); k < bars.size(); ++k) {
    if (bars[k].high > span.end_price) return std::nullopt;
  }
  return StandingUp{i, span};
}

std::optional<StandingUp> latest_standing_up(const LevelContext& level) {
  // Starts one above the count because the index is lowered before use. With three strokes it
  // tries 3 (the unfinished move), 2, 1 and 0, so the newest standing move wins, and the unsigned
  // index never goes below zero.
  for (std::size_t i = level.count() + 1; i-- > 0;) {
    if (auto up = standing_up_span(level, i)) return up;
  }
  return std::nullopt;
}

// The range is half-open, and an empty or reversed one answers false. first_buy_from relies on
// this when the leaving move is the unfinished one and nothing follows it.
bool any_up_stroke(const Analyzer& analyzer, std::size_t from, std::size_t to) {
  const auto& strokes = analyzer.strokes();
  to = std::min(to, strokes.size());
  for (std::size_t i = from; i < to; ++i) {
    if (strokes[i].direction == Direction::Up) return true;
  }
  return false;
}

// Tests the strokes from `first` to `last`, both included, except `skip`, which is the move that
// made the extreme and would fail against its own price.
bool strokes_stay_beyond(std::size_t first, std::size_t last, const LevelContext& level, std::size_t skip,
                         double price, bool above) {
  const std::size_t count = level.count();
  for (std::size_t k = first; k <= last && k < count; ++k) {
    if (k == skip) continue;
    const Span s = stroke_span(level, k);
    // A stroke that only equals the price fails too. Written as negated comparisons so that a NaN
    // price also answers false.
    if (above ? !(span_low(s) > price) : !(span_high(s) < price)) return false;
  }
  return true;
}

// ---- Power, extremes and confirmation times -----------------------------------------------------------

double macd_area(std::span<const double> hist, std::size_t start, std::size_t end, bool up) {
  // The magnitude of the histogram on one side of zero: values 1, -2 and 3 give 4 for up and 2 for
  // down. A NaN fails both comparisons and adds nothing, so it would go unnoticed here; span_power
  // rules it out beforehand.
  end = std::min(end, hist.size());
  double area = 0;
  for (std::size_t i = start; i < end; ++i) {
    const double v = hist[i];
    if (up) {
      area += v > 0 ? v : 0.0;
    } else {
      area += v < 0 ? -v : 0.0;
    }
  }
  return area;
}

bool has_non_finite(const MacdSeries& macd, std::size_t start, std::size_t end) {
  for (std::size_t i = start; i < end; ++i) {
    // An index past any of the three lists counts as non-finite, so a MACD shorter than the bars
    // makes a reading unavailable instead of quietly summing fewer bars.
    if (i >= macd.dif.size() || i >= macd.dea.size() || i >= macd.hist.size()) return true;
    if (!std::isfinite(macd.dif[i]) || !std::isfinite(macd.dea[i]) || !std::isfinite(macd.hist[i])) return true;
  }
  return false;
}

std::optional<double> span_power(std::span<const AnalysisBar> bars, const MacdSeries& macd, const Span& span) {
  if (!(span.start_at < span.end_at)) return std::nullopt;
  // The bar at the start belongs to the previous move and is left out. With bars at 10, 20, 30 and
  // 40, a span from 20 to 40 gives `s` 2 and `t` 4 and sums bars 2 and 3. Both ends must fall
  // exactly on bars, or the area would cover a different move.
  const std::size_t s = count_through(bars, span.start_at);
  const std::size_t t = count_through(bars, span.end_at);
  if (s == 0 || t == 0 || bars[s - 1].dt != span.start_at || bars[t - 1].dt != span.end_at || !(s < t)) {
    return std::nullopt;
  }
  if (has_non_finite(macd, s, t)) return std::nullopt;
  const double area = macd_area(macd.hist, s, t, span.direction == Direction::Up);
  // Finite values can still add up to infinity, which would spoil the ratios built on this area.
  if (!std::isfinite(area)) return std::nullopt;
  return area;
}

PowerCheck power_check(const LevelContext& level, std::size_t first, const Span& leaving, uint8_t new_extreme) {
  PowerCheck p;
  p.leaving_power = span_power(level.bars(), level.macd, leaving);
  // `first` is the centre's first stroke, so the move entering it is the stroke before. The ratio
  // is set only for an entering up move with an area above zero, which also keeps the division
  // defined; otherwise it stays as constructed.
  if (first > 0 && first - 1 < level.count()) {
    const Span entering = stroke_span(level, first - 1);
    if (entering.direction == Direction::Up) {
      const std::optional<double> entering_power = span_power(level.bars(), level.macd, entering);
      if (entering_power && p.leaving_power && *entering_power > 0) {
        p.leaving_vs_entering = *p.leaving_power / *entering_power;
      }
    }
  }
  p.leaving_high = span_high(leaving);
  p.leaving_start = leaving.start_at;
  p.leaving_end = leaving.end_at;
  p.new_extreme = new_extreme;
  return p;
}

std::optional<DateTime> confirmation_time(const Analyzer& analyzer, std::size_t from, bool is_top,
                                          const ExtremePoint& point) {
  // The fractal must be on the same side, have exactly the same price, and lie at or after the
  // point. An earlier fractal at an equal price is a different turn and is passed over.
  auto matches = [&](const Fractal& f) { return f.is_top == is_top && f.price == point.price && !(f.dt < point.dt); };
  auto visible_at = [&analyzer](const Fractal& f) { return fractal_confirmed_at(analyzer, f); };
  const auto& strokes = analyzer.strokes();
  for (std::size_t k = from; k < strokes.size(); ++k) {
    for (const Fractal& f : strokes[k].fractals) {
      if (matches(f)) return visible_at(f);
    }
  }
  // Bars not yet part of a stroke are searched last, so a turn already inside the strokes takes
  // precedence. For an unfinished move, `from` equals the stroke count and this is the only search
  // made. No match means the turn is not confirmed yet.
  for (const Fractal& f : find_fractals(analyzer.store(), analyzer.pending())) {
    if (matches(f)) return visible_at(f);
  }
  return std::nullopt;
}

std::optional<ExtremePoint> range_extreme(std::span<const AnalysisBar> bars, DateTime from,
                                          std::optional<DateTime> until, bool low) {
  const std::size_t lo = count_through(bars, from);
  // An `until` earlier than `from` gives an empty range instead of a wrapped length.
  const std::size_t hi = std::max(lo, until ? count_through(bars, *until) : bars.size());
  return extreme_of(bars.subspan(lo, hi - lo), !low);
}

std::optional<ExtremePoint> covered_finer_extreme(std::span<const AnalysisBar> coarse,
                                                  std::span<const AnalysisBar> finer, DateTime at, bool high) {
  if (finer.empty()) return std::nullopt;
  const std::size_t before = count_before(coarse, at);
  // The finer bars must reach back to the coarse bar before `at`, or they might cover only part of
  // the bar and give the wrong extreme. With coarse bars at 10 and 20 and `at` 20, finer bars
  // starting at 12 are refused and those starting at 10 accepted. For the first coarse bar, `at`
  // itself is the limit.
  const DateTime& limit = before > 0 ? coarse[before - 1].dt : at;
  if (limit < finer.front().dt) return std::nullopt;
  return finer_extreme_in_bar(coarse, finer, at, high);
}

// ---- Lower-level divergence and confirmation ----------------------------------------------------------

std::optional<Divergence> lower_divergence(const LevelContext& level, DateTime from, std::optional<DateTime> until,
                                           Direction direction, bool strict) {
  // A divergence needs the latest centre since `from`, the extreme of the whole range made by a
  // move at that centre's edge, the other members staying short of that extreme, and a leaving
  // area smaller than the entering one. Failing one of these gives no answer.
  const std::optional<CentreFromStroke> c = latest_centre_from(level, from, until, direction, strict);
  if (!c) return std::nullopt;
  const bool down = direction == Direction::Down;
  const std::optional<ExtremePoint> x = range_extreme(level.bars(), from, until, down);
  if (!x) return std::nullopt;

  // The move that holds the extreme.
  const auto& strokes = level.analyzer.strokes();
  const std::size_t count = strokes.size();
  std::optional<std::size_t> position;
  Span leaving;
  // Committed strokes are tried first, up to `bound`, with the start excluded and the end
  // included, so a shared turn goes to the stroke that ends there.
  for (std::size_t k = c->from_index; k < c->bound && k < count; ++k) {
    if (strokes[k].start.dt < x->dt && !(effective_end(level, k).dt < x->dt)) {
      position = k;
      leaving = stroke_span(level, k);
      break;
    }
  }
  // The unfinished move comes after the last stroke, so it is in range only when `until` cut no
  // stroke off.
  if (!position && c->bound == count && level.unfinished && holds(*level.unfinished, x->dt)) {
    position = count;
    leaving = *level.unfinished;
  }
  if (!position || leaving.direction != direction || !leaves_at_centre_edge(*c, *position)) return std::nullopt;
  if (!strokes_stay_beyond(c->first_member, c->last_member, level, *position, x->price, down)) return std::nullopt;

  const std::optional<double> a = span_power(level.bars(), level.macd, c->entering);
  const std::optional<double> b = span_power(level.bars(), level.macd, leaving);
  // Equal areas are no divergence. Areas are not negative, so an entering area above the leaving
  // one is also above zero and the ratio below is defined: 12 entering and 9 leaving give 0.75.
  if (!a || !b || !(*b < *a)) return std::nullopt;

  Divergence d;
  d.entering_power = *a;
  d.entering_start = c->entering.start_at;
  d.entering_end = c->entering.end_at;
  d.leaving_power = *b;
  d.leaving_start = leaving.start_at;
  d.leaving_end = leaving.end_at;
  d.leaving_is_last = leaving_is_last(level, *position);
  d.core_low = c->centre.zd;
  d.core_high = c->centre.zg;
  d.outer_low = c->centre.dd;
  d.outer_high = c->centre.gg;
  d.members = c->centre.end - c->centre.first;
  d.centre_start = c->centre.start_at;
  d.ratio = *b / *a;
  // May be empty, and the divergence is returned all the same; callers read the difference as
  // found versus confirmed.
  d.confirmed_at = confirmation_time(level.analyzer, *position, !down, *x);
  d.leaving = leaving;
  d.extreme = *x;
  return d;
}

// Grades a low found in the finest bars. State 0 is a middle centre whose latest move does not
// qualify as leaving it, 1 a leaving move without a matching divergence, 2 a divergence not yet
// confirmed, 3 a confirmed divergence or a confirmed single down stroke, and 4 a state 3 that the
// child level supports. The early exits return a default Confirmation.
Confirmation confirm_on_lower_levels(std::span<const AnalysisBar> parent_bars, const LevelContext& middle,
                                     const LevelContext* child, DateTime signal_at, const ExtremePoint& low,
                                     bool bound_to_low) {
  const Confirmation none;
  // The low must lie at least three parent bars after the signal bar.
  const std::size_t after_signal = count_through(parent_bars, signal_at);
  if (after_signal >= parent_bars.size()) return none;
  const std::size_t before_low = count_before(parent_bars, low.dt);
  // With the signal on parent bar 4, `after_signal` is 5 and at least eight parent bars must be
  // stamped before the low, so bars 5, 6 and 7 all lie in between.
  if (before_low < after_signal + 3) return none;

  const std::span<const AnalysisBar> mb = middle.bars();
  const std::optional<ExtremePoint> h = covered_finer_extreme(parent_bars, mb, signal_at, true);
  if (!h || mb.empty()) return none;
  // The low may come from child bars later than the last middle bar. The last bar then serves only
  // as the end time of the centre test; it is not used to bound the search, and the branch without
  // a centre rejects it.
  const std::size_t low_bar = count_before(mb, low.dt);
  const bool real_bar = low_bar < mb.size();
  const AnalysisBar& bar = real_bar ? mb[low_bar] : mb.back();

  Confirmation out;
  LowerCheck m;
  if (centre_between(middle, h->dt, bar.dt)) {
    // When bound, the search stops at the low's bar and leaves out a stroke starting there, so
    // what follows the low cannot alter the reading. Unbound, it runs to the end of the level.
    const std::optional<DateTime> until = bound_to_low && real_bar ? std::optional<DateTime>(bar.dt) : std::nullopt;
    const std::optional<Divergence> d = lower_divergence(middle, h->dt, until, Direction::Down, until.has_value());
    // The prices must match exactly: a divergence ending at another extreme says nothing about
    // this low.
    if (d && d->extreme.price == low.price) {
      m.ratio = d->ratio;
      m.entering_power = d->entering_power;
      m.entering_start = d->entering_start;
      m.entering_end = d->entering_end;
      m.leaving_power = d->leaving_power;
      m.leaving_start = d->leaving_start;
      m.leaving_end = d->leaving_end;
      m.leaving_is_last = d->leaving_is_last;
      m.core_low = d->core_low;
      m.core_high = d->core_high;
      m.outer_low = d->outer_low;
      m.outer_high = d->outer_high;
      m.members = d->members;
      m.centre_start = d->centre_start;
      m.confirmed_at = d->confirmed_at;
      m.extreme_beyond = 1;
      out.state = d->confirmed_at ? 3 : 2;
    } else {
      // A centre without a divergence ending at the low: grade the move leaving it.
      const std::optional<CentreFromStroke> c = latest_centre_from(middle, h->dt, until, Direction::Down, true);
      // Can still fail after centre_between succeeded, since this search also wants a down stroke
      // starting exactly at the high and a down move entering the centre.
      if (!c) return none;
      const std::size_t count = middle.count();
      std::size_t position = 0;
      Span candidate;
      // Picks the last move within the bound. With nine strokes and a bound of 7 that is stroke 6.
      // If no stroke was cut off, it is the unfinished move, provided it began before `until`, and
      // failing that the last stroke.
      if (c->bound < count) {
        position = c->bound - 1;
        candidate = stroke_span(middle, position);
      } else if (middle.unfinished && (!until || middle.unfinished->start_at < *until)) {
        position = count;
        candidate = *middle.unfinished;
      } else {
        position = count - 1;
        candidate = stroke_span(middle, position);
      }
      m = check_from_centre(*c);
      const std::optional<double> entering = span_power(mb, middle.macd, c->entering);
      m.entering_power = entering ? EnteringPower(*entering) : EnteringPower(ReadingUnavailable{});
      if (candidate.direction == Direction::Down && leaves_at_centre_edge(*c, position)) {
        const std::optional<double> leaving = span_power(mb, middle.macd, candidate);
        m.leaving_power = leaving ? LeavingPower(*leaving) : LeavingPower(ReadingUnavailable{});
        m.leaving_start = candidate.start_at;
        m.leaving_end = candidate.end_at;
        m.leaving_is_last = leaving_is_last(middle, position);
        const std::optional<ExtremePoint> x = range_extreme(mb, h->dt, until, true);
        // The range's lowest point must fall inside the candidate and lie below the other centre
        // members. Without that, the move made no new low of its own and there is no turn to look
        // up a confirmation for.
        const bool beyond = x && holds(candidate, x->dt) &&
                            strokes_stay_beyond(c->first_member, c->last_member, middle, position, x->price, true);
        m.extreme_beyond = beyond ? 1 : 0;
        if (beyond) m.confirmed_at = confirmation_time(middle.analyzer, position, false, *x);
        if (leaving && entering && *entering > 0) m.ratio = *leaving / *entering;
        out.state = 1;
      } else {
        m.leaving_power = NotExamined{};
        m.extreme_beyond = 0;
        out.state = 0;
      }
      // States 0 and 1 leave here, before the child level is consulted, so they carry no child
      // reading.
      out.middle = m;
      return out;
    }
  } else {
    // No centre: a single down stroke must end at the low with a confirmed bottom.
    if (!real_bar || !(h->dt < bar.dt) || bar.low != low.price) return none;
    const std::optional<StrokeAt> s = stroke_containing(middle, bar.dt);
    if (!s || s->span.direction != Direction::Down) return none;
    // Confirmation is a condition in this branch, unlike the divergence branch, which keeps an
    // unconfirmed turn as state 2.
    const std::optional<DateTime> confirmed =
        confirmation_time(middle.analyzer, s->index, false, ExtremePoint{bar.low, bar.dt});
    if (!confirmed) return none;
    const std::optional<double> leaving = span_power(mb, middle.macd, s->span);
    m.entering_power = NoEnteringStroke{};
    m.leaving_power = leaving ? LeavingPower(*leaving) : LeavingPower(ReadingUnavailable{});
    m.leaving_start = s->span.start_at;
    m.leaving_end = s->span.end_at;
    m.leaving_is_last = leaving_is_last(middle, s->index);
    m.confirmed_at = confirmed;
    // The value 2 sets this case apart from 0 and 1: there are no centre members for the low to
    // lie beyond.
    m.extreme_beyond = 2;
    out.state = 3;
  }

  // The child level refines a middle confirmation.
  if (child) {
    // The child search starts from the highest child bar within the middle bar where the leaving
    // move began. If the child's bars do not reach back that far, the middle grade stands
    // unchanged.
    if (const auto ch = covered_finer_extreme(mb, child->bars(), m.leaving_start, true)) {
      std::optional<Divergence> cd = lower_divergence(*child, ch->dt, low.dt, Direction::Down, true);
      if (cd && cd->extreme.price == low.price) out.child = std::move(cd);
      if (out.state == 3 && stroke_containing(*child, low.dt)) {
        out.child_centre = centre_between(*child, ch->dt, low.dt) ? 1 : 0;
        // State 3 rises to 4 when the child diverges at the low or has no centre at all on the way
        // down. It stays 3 when the child does have a centre but no divergence ends at the low.
        out.state = !out.child && out.child_centre == 1 ? 3 : 4;
      }
    }
  }
  // Moved only now because the child search above still reads the leaving start from `m`.
  out.middle = std::move(m);
  return out;
}

// ---- First buy point ----------------------------------------------------------------------------------

std::optional<FirstBuySetup> first_buy_setup(const LevelContext& parent) {
  return detail::first_buy_setup(parent, valid_centres(parent));
}

namespace {

// How price stands against the parent's last valid centre, read over the path from its entering stroke:
// both buy setups start from it.
struct LastCentreDeparture {
  // Points into the span of centres given to last_centre_departure, so that list must outlive this
  // value.
  const Centre* centre = nullptr;  // none without a valid centre
  std::size_t entering = 0;        // the entering stroke's index
  std::optional<PricePosition::Departed> departed;
};

LastCentreDeparture last_centre_departure(const LevelContext& parent, std::span<const Centre> centres) {
  if (centres.empty()) return {};
  const Centre& c = centres.back();
  // The entering stroke is the one before the centre's first, so a centre passed in must start at
  // stroke 1 or later. The path begins there and the same index goes to the classifier.
  const std::size_t g = c.first - 1;
  const std::vector<Span> path = path_from(parent, g);
  return LastCentreDeparture{&c, g, departure_from(parent, path, g, c)};
}

std::optional<FirstBuySetup> first_buy_from(const LevelContext& parent, std::span<const Centre> centres,
                                            const LastCentreDeparture& last);
std::optional<ThirdBuySetup> third_buy_from(const LevelContext& parent, const LastCentreDeparture& last);

}  // namespace

detail::BuySetups detail::buy_setups(const LevelContext& parent, std::span<const Centre> centres) {
  // Computed once for both setups. At most one of them can result, as the third buy needs an
  // upward departure and the first buy a downward one.
  const LastCentreDeparture last = last_centre_departure(parent, centres);
  return BuySetups{third_buy_from(parent, last), first_buy_from(parent, centres, last)};
}

std::optional<FirstBuySetup> detail::first_buy_setup(const LevelContext& parent, std::span<const Centre> centres) {
  return first_buy_from(parent, centres, last_centre_departure(parent, centres));
}

namespace {

// Requires a downward departure below the centre's `zd` with a new extreme, made by a move whose
// area is smaller than that of the down stroke entering the centre, and with no later usable up
// stroke.
std::optional<FirstBuySetup> first_buy_from(const LevelContext& parent, std::span<const Centre> centres,
                                            const LastCentreDeparture& last) {
  if (last.centre == nullptr) return std::nullopt;
  const Centre& c = *last.centre;
  const std::size_t g = last.entering;
  const std::optional<PricePosition::Departed>& d = last.departed;
  if (!d || d->direction != Direction::Down || d->side != "zd" || d->new_extreme != 1 || !d->departure_extreme) {
    return std::nullopt;
  }

  std::size_t position = 0;
  Span leaving;
  switch (d->departure.kind) {
    case SpanKind::Stroke:
      // The departure index counts from the entering stroke, so `g` turns it back into a level
      // index. An unfinished departure takes the stroke count as its position.
      position = g + d->departure.index;
      leaving = stroke_span(parent, position);
      break;
    case SpanKind::Unfinished:
      if (!parent.unfinished) return std::nullopt;
      position = parent.count();
      leaving = *parent.unfinished;
      break;
    case SpanKind::AfterExtreme:
      return std::nullopt;
  }
  const Span entering = stroke_span(parent, g);
  if (entering.direction != Direction::Down) return std::nullopt;
  const std::optional<double> a = span_power(parent.bars(), parent.macd, leaving);
  const std::optional<double> b = span_power(parent.bars(), parent.macd, entering);
  if (!a || !b || !(*a < *b)) return std::nullopt;
  // The leaving move must be the last usable down move.
  if (any_up_stroke(parent.analyzer, position + 1, parent.usable)) return std::nullopt;

  std::size_t descending = 1;
  // Counts back from the last centre while each earlier one lies wholly above the next. Cores
  // 20-22, 15-18 and 10-12 give 3; if the first were 17-22 it would overlap 15-18 and the count
  // would stop at 2.
  for (std::size_t k = centres.size() - 1; k > 0 && centres[k - 1].zd > centres[k].zg; --k) ++descending;

  return FirstBuySetup{c, leaving, *d->departure_extreme, descending, *a, *a / *b, leaving_is_last(parent, position)};
}

}  // namespace

// Finds the high that began the leaving move and the lowest point after it, both in the finest
// bars available. The signal is dropped once price touches the centre's `zd` again after the low.
// The lower levels set only the grade: a signal is returned whatever state they give.
std::optional<FirstBuySignal> detect_first_buy(const LevelContext& parent, const LevelContext& middle,
                                               const LevelContext* child, const std::optional<FirstBuySetup>& setup) {
  if (!setup) return std::nullopt;
  const std::span<const AnalysisBar> finest = (child ? *child : middle).bars();
  const auto h = covered_finer_extreme(parent.bars(), finest, setup->leaving.start_at, true);
  if (!h) return std::nullopt;
  const std::optional<ExtremePoint> low = lowest_after(finest, h->dt);
  if (!low) return std::nullopt;
  // Price has already come back to the centre.
  if (any_high_at_or_above_after(finest, low->dt, setup->centre.zd)) return std::nullopt;

  Confirmation conf = confirm_on_lower_levels(parent.bars(), middle, child, setup->leaving.start_at, *low, true);
  const Centre& c = setup->centre;
  FirstBuySignal s;
  s.middle = std::move(conf.middle);
  s.child = std::move(conf.child);
  const DateTime instants[] = {c.start_at, setup->leaving.start_at, low->dt};
  s.id = signal_id(instants);
  s.parent_low_price = setup->parent_low.price;
  s.leaving_power = setup->leaving_power;
  s.power_ratio = setup->power_ratio;
  s.leaving_start = setup->leaving.start_at;
  s.leaving_end = setup->leaving.end_at;
  s.leaving_is_last = setup->leaving_is_last;
  s.low = *low;
  s.zd = c.zd;
  s.zg = c.zg;
  s.dd = c.dd;
  s.gg = c.gg;
  s.members = c.end - c.first;
  s.centre_start = c.start_at;
  s.descending_centres = setup->descending_centres;
  s.child_centre = conf.child_centre;
  s.state = conf.state;
  return s;
}

// ---- Third buy point ----------------------------------------------------------------------------------

std::optional<ThirdBuySetup> third_buy_setup(const LevelContext& parent) {
  return detail::third_buy_setup(parent, valid_centres(parent));
}

std::optional<ThirdBuySetup> detail::third_buy_setup(const LevelContext& parent, std::span<const Centre> centres) {
  return third_buy_from(parent, last_centre_departure(parent, centres));
}

namespace {

// Accepts just a committed stroke leaving upwards past `zg`, with `new_extreme` 0 or 1; an
// unfinished move has no settled end from which a pullback could start.
std::optional<ThirdBuySetup> third_buy_from(const LevelContext& parent, const LastCentreDeparture& last) {
  if (last.centre == nullptr) return std::nullopt;
  const Centre& c = *last.centre;
  const std::size_t g = last.entering;
  const std::optional<PricePosition::Departed>& d = last.departed;
  if (!d || d->departure.kind != SpanKind::Stroke || d->direction != Direction::Up || d->side != "zg" ||
      d->new_extreme > 1) {
    return std::nullopt;
  }
  const std::size_t leaving = g + d->departure.index;
  // A leaving stroke that price is still carrying upwards has not ended.
  if (leaving + 1 == parent.count() && parent.extension) return std::nullopt;
  return ThirdBuySetup{c, power_check(parent, c.first, stroke_span(parent, leaving), d->new_extreme), leaving};
}

}  // namespace

std::optional<ThirdBuySignal> detect_third_buy(const LevelContext& parent, const LevelContext& middle,
                                               const LevelContext* child, const std::optional<ThirdBuySetup>& setup) {
  if (!setup) return std::nullopt;
  const PowerCheck& power = setup->power;
  const Centre& c = setup->centre;
  const std::span<const AnalysisBar> finest = (child ? *child : middle).bars();
  const auto h = covered_finer_extreme(parent.bars(), finest, power.leaving_end, true);
  if (!h) return std::nullopt;
  const std::optional<ExtremePoint> low = lowest_after(finest, h->dt);
  // The pullback must stay strictly above the centre: a low equal to `zg` already ends the setup.
  if (!low || !(low->price > c.zg)) return std::nullopt;

  // A later parent up stroke that topped before the low: the low belongs to a later swing.
  for (std::size_t k = setup->leaving_index + 1; k < parent.count(); ++k) {
    if (parent.analyzer.strokes()[k].direction != Direction::Up) continue;
    const DateTime end_at = effective_end(parent, k).dt;
    // Places the stroke's top at its time in the finest bars, so it can be compared with a low
    // from the same bars. If none is found there, the parent's own end time is used.
    const auto top = finer_extreme_in_bar(parent.bars(), finest, end_at, true);
    if ((top ? top->dt : end_at) < low->dt) return std::nullopt;
  }

  ThirdBuySignal s;
  // Once price has reached the leaving high again the pullback is over: reported, never confirmed.
  if (!any_high_at_or_above_after(finest, low->dt, power.leaving_high)) {
    // The low is not used as a bound here, unlike the first buy, so middle strokes after it also
    // take part in the reading.
    Confirmation conf = confirm_on_lower_levels(parent.bars(), middle, child, power.leaving_end, *low, false);
    s.middle = std::move(conf.middle);
    s.child = std::move(conf.child);
    s.child_centre = conf.child_centre;
    s.state = conf.state;
  }
  s.leaving_power = power.leaving_power;
  s.leaving_vs_entering = power.leaving_vs_entering;
  s.leaving_high = power.leaving_high;
  s.leaving_start = power.leaving_start;
  s.leaving_end = power.leaving_end;
  s.new_extreme = power.new_extreme;
  const DateTime instants[] = {c.start_at, power.leaving_end, low->dt};
  s.id = signal_id(instants);
  s.low = *low;
  s.zd = c.zd;
  s.zg = c.zg;
  s.dd = c.dd;
  s.gg = c.gg;
  s.members = c.end - c.first;
  s.centre_start = c.start_at;
  return s;
}

// ---- Sell points --------------------------------------------------------------------------------------

std::optional<SellSetup> sell_setup(const LevelContext& parent) {
  return detail::sell_setup(parent, valid_centres(parent));
}

std::optional<SellSetup> detail::sell_setup(const LevelContext& parent, std::span<const Centre> centres) {
  if (centres.empty()) return std::nullopt;
  // The path starts at the entering stroke of the earliest centre so that one path serves each
  // centre tried below.
  const std::size_t g = centres.front().first - 1;
  const std::vector<Span> path = path_from(parent, g);
  if (path.empty()) return std::nullopt;

  std::optional<PowerCheck> power;
  // Tries the centres from latest to earliest and stops at the first one that price left upwards
  // past `zg`.
  for (std::size_t k = centres.size(); k-- > 0 && !power;) {
    const auto d = departure_from(parent, path, g, centres[k]);
    if (!d || d->direction != Direction::Up || d->side != "zg" || d->new_extreme > 1) continue;
    // Looked up by span id rather than by index, because the departing move may be one of the tail
    // spans, whose indices path_from does not renumber.
    const auto item = std::find_if(path.begin(), path.end(), [&](const Span& s) { return s.id() == d->departure; });
    if (item != path.end()) power = power_check(parent, centres[k].first, *item, d->new_extreme);
  }
  if (!power) return std::nullopt;

  SellSetup setup{*power, NoLaterMove{}, false};
  const std::optional<StandingUp> up = latest_standing_up(parent);
  // An up move starting before the leaving move's end is that move itself or an earlier one, so
  // the setup keeps its NoLaterMove value. For a real later move the ratio compares areas: 6
  // against 8 gives 0.75.
  if (up && !(up->span.start_at < power->leaving_end)) {
    setup.later_higher = up->span.end_price > power->leaving_high;
    const std::optional<double> later = span_power(parent.bars(), parent.macd, up->span);
    if (later && power->leaving_power && *power->leaving_power > 0) {
      setup.later_vs_leaving = *later / *power->leaving_power;
    } else {
      setup.later_vs_leaving = ReadingUnavailable{};
    }
  }
  return setup;
}

// Maps the ends of the parent's latest standing up move to a middle low and a middle high, then
// looks for an upward divergence between them. A middle stroke starting exactly at the high is
// still in the range.
bool middle_top_divergence(const LevelContext& parent, const LevelContext& middle) {
  const std::optional<StandingUp> up = latest_standing_up(parent);
  if (!up) return false;
  const auto x = covered_finer_extreme(parent.bars(), middle.bars(), up->span.start_at, false);
  const auto y = covered_finer_extreme(parent.bars(), middle.bars(), up->span.end_at, true);
  if (!x || !y) return false;
  return lower_divergence(middle, x->dt, y->dt, Direction::Up, false).has_value();
}

std::optional<SellSignal> detect_sell(const LevelContext& middle, const LevelContext* child,
                                      std::span<const Centre> middle_centres, const std::optional<SellSetup>& setup,
                                      bool middle_top_divergence) {
  detail::SellMemo memo;
  return detail::detect_sell(middle, child, middle_centres, setup, middle_top_divergence, memo);
}

// Brings the cached reading up to date with as little work as the change allows: nothing, the
// child extremes alone, or the whole middle reading.
void detail::SellMemo::refresh(const LevelContext& middle, const LevelContext* child,
                               std::span<const Centre> middle_centres, KeptMiddles* kept) {
  const std::span<const AnalysisBar> child_bars = child ? child->bars() : std::span<const AnalysisBar>{};
  // The middle is recognised by the addresses of its analyzer and MACD and by its bar count. Reuse
  // therefore rests on an unchanged count meaning an unchanged middle; its contents are not
  // compared.
  const bool same_middle = middle_ != nullptr && middle_ == &middle.analyzer && macd_ == &middle.macd &&
                           middle_bars_ == middle.bars().size();
  if (same_middle && child_ == (child ? &child->analyzer : nullptr)) {
    // The child has only gained bars since: the extremes inside the up move's end bars stand once the
    // child reached past them when they were found, as later child bars lie after both.
    if (!child || covered_ || !standing) return;
    find_child_extremes(middle, child_bars);
    return;
  }
  middle_ = &middle.analyzer;
  macd_ = &middle.macd;
  middle_bars_ = middle.bars().size();
  child_ = child ? &child->analyzer : nullptr;
  x.reset();
  y.reset();
  // `kept` is keyed by bar count alone, so one map must serve one middle series only. It stores no
  // child extremes, which is why those are reset above and looked up again below.
  const auto found = kept ? kept->find(middle_bars_) : KeptMiddles::iterator{};
  if (kept && found != kept->end()) {
    const Middle& m = found->second;
    standing = m.standing;
    confirmed = m.confirmed;
    up_power = m.up_power;
    lower_high = m.lower_high;
    divergence = m.divergence;
    up_is_last = m.up_is_last;
    id = m.id;
  } else {
    find_middle(middle, middle_centres);
    if (kept) {
      kept->emplace(middle_bars_, Middle{standing, confirmed, up_power, lower_high, divergence, up_is_last, id});
    }
  }
  if (standing && child) find_child_extremes(middle, child_bars);
}

// Clears each result before searching, so that with no standing up move nothing remains from an
// earlier middle.
void detail::SellMemo::find_middle(const LevelContext& middle, std::span<const Centre> middle_centres) {
  standing = latest_standing_up(middle);
  confirmed = false;
  up_power.reset();
  lower_high = false;
  divergence = false;
  up_is_last = false;
  id.clear();
  if (!standing) return;
  const std::size_t i = standing->position;
  const Span& u = standing->span;
  confirmed = confirmation_time(middle.analyzer, i, true, ExtremePoint{u.end_price, u.end_at}).has_value();
  up_power = span_power(middle.bars(), middle.macd, u);

  lower_high = false;
  bool previous_divergence = false;
  // Only the nearest earlier up stroke is compared. A higher top made with less area is a
  // divergence: a previous top of 100 with area 8 against 103 with area 5. A previous top above
  // the current one sets `lower_high` instead.
  for (std::size_t k = std::min(i, middle.count()); k-- > 0;) {
    if (middle.analyzer.strokes()[k].direction != Direction::Up) continue;
    const Span previous = stroke_span(middle, k);
    lower_high = previous.end_price > u.end_price;
    const std::optional<double> power = span_power(middle.bars(), middle.macd, previous);
    previous_divergence = u.end_price > previous.end_price && power && up_power && *power > *up_power;
    break;
  }

  bool centre_divergence = false;
  for (const Centre& c : middle_centres) {
    // The edge rule of leaves_at_centre_edge with an exclusive `end`: for first 4 and end 8, moves
    // 7 and 8 qualify; for first 4 and end 7, only move 7 does.
    const bool at_edge = (i >= c.first + 3 && i + 1 == c.end) || i == c.end;
    if (!at_edge || c.first == 0 || !(c.zg < u.end_price)) continue;
    const Span entering = stroke_span(middle, c.first - 1);
    if (entering.direction != Direction::Up) continue;
    const std::optional<double> power = span_power(middle.bars(), middle.macd, entering);
    if (power && up_power && *power > *up_power) {
      centre_divergence = true;
      break;
    }
  }
  divergence = previous_divergence || centre_divergence;
  up_is_last = leaving_is_last(middle, i);
  const DateTime instants[] = {u.start_at, u.end_at};
  id = signal_id(instants);
}

// Needs `standing` to be set. `covered_` turns true once the last child bar has reached both ends
// of the up move; until then refresh repeats this search.
void detail::SellMemo::find_child_extremes(const LevelContext& middle, std::span<const AnalysisBar> child_bars) {
  const Span& u = standing->span;
  x = covered_finer_extreme(middle.bars(), child_bars, u.start_at, false);
  y = covered_finer_extreme(middle.bars(), child_bars, u.end_at, true);
  covered_ = !child_bars.empty() && !(child_bars.back().dt < u.start_at) && !(child_bars.back().dt < u.end_at);
}

std::optional<SellSignal> detail::detect_sell(const LevelContext& middle, const LevelContext* child,
                                              std::span<const Centre> middle_centres,
                                              const std::optional<SellSetup>& setup, bool middle_top_divergence,
                                              SellMemo& memo, SellMemo::KeptMiddles* kept) {
  memo.refresh(middle, child, middle_centres, kept);
  if (!memo.standing) return std::nullopt;
  const Span& u = memo.standing->span;

  SellSignal s;
  if (child && memo.x && memo.y) {
    // Worked out on each call, not cached, because the child can gain strokes while the middle
    // stands still.
    std::optional<Divergence> d = lower_divergence(*child, memo.x->dt, memo.y->dt, Direction::Up, false);
    if (d && d->extreme.price == u.end_price) s.child = std::move(d);
  }
  // A confirmed child divergence ending at the same top gives state 4 even if the middle top is
  // unconfirmed. Without it the middle's own confirmation is required and gives state 3. An
  // unconfirmed child divergence is still reported in `child`.
  if (s.child && s.child->confirmed_at) {
    s.sell_state = 4;
  } else {
    if (!memo.confirmed) return std::nullopt;
    s.sell_state = 3;
  }
  s.up_power = memo.up_power;
  s.lower_high = memo.lower_high;
  s.up_end_price = u.end_price;
  s.up_start = u.start_at;
  s.up_end = u.end_at;
  s.up_is_last = memo.up_is_last;
  // The parent setup and the middle top divergence are passed along as context; neither decides
  // whether there is a signal.
  s.setup = setup;
  s.id = memo.id;
  s.divergence = memo.divergence;
  s.middle_top_divergence = middle_top_divergence;
  return s;
}

}  // namespace aldergrim
