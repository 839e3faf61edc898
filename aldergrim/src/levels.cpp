/*
 * Rebuilds a level's record from an analyzer's committed strokes and pending merged bars. It first
 * settles whether the last stroke is usable and whether its end moves to a further extreme; the
 * centres built on that answer decide where the level's window of strokes starts. Strokes are
 * written next, then the tail spans that continue from the last stroke's end, then the centres,
 * and last the comparisons, since each stage reads what the ones before it left in the level.
 * Stroke indices stored in the level count from the window start, not from the analyzer's first
 * stroke.
 */
#include "aldergrim/levels.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "aldergrim/centre.hpp"
#include "aldergrim/levels_compare.hpp"
#include "aldergrim/power.hpp"
#include "bar_search.hpp"
#include "fractal_list.hpp"
#include "levels_detail.hpp"

namespace aldergrim {
namespace {

using detail::count_before;
using detail::count_through;
using detail::extreme_of;

// The oldest centre kept also sets the window start, so this cap limits how far back a level
// reaches when no earlier `window_from` is given.
constexpr std::size_t kMaxRecentCentres = 5;

// Strict in both directions: an equal price is not beyond, so a search using this keeps the
// earliest of equal extremes.
bool beyond_in(Direction d, double price, double than) {
  return d == Direction::Up ? price > than : price < than;
}

// The bars later than `from` up to and including `to`; a bar dated exactly `from` belongs to the
// span before.
std::span<const AnalysisBar> bars_of(std::span<const AnalysisBar> bars, DateTime from, DateTime to) {
  const BarRange r = bars_between(bars, from, to);
  return bars.subspan(r.lo, r.size());
}

// Index of the first merged bar whose last member is dated at or after `at`, or `fallback`.
std::size_t first_reaching(const BarStore& store, std::span<const MergedId> window, const DateTime& at,
                           std::size_t fallback) {
  // The last member decides: a merged bar whose members are dated 3, 4 and 5 already reaches 4.
  // The fallback is returned when the whole window is earlier, or empty.
  for (std::size_t i = 0; i < window.size(); ++i) {
    if (store.members(window[i]).back().dt >= at) return i;
  }
  return fallback;
}

// How one centre sits against the next listed one, on [lo, hi] ranges.
std::string relation(double a_lo, double a_hi, double b_lo, double b_hi) {
  // The word describes a as seen from b, the reverse of `centre_position`, which describes the
  // later range: [10, 12] followed by [13, 15] is "below" here and "above" there.
  if (a_lo > b_hi) return "above";
  if (b_lo > a_hi) return "below";
  if (b_lo == a_hi || b_hi == a_lo) return "touch";
  return "overlap";
}

// A close equal to either edge is inside. A NaN close fails both comparisons and so also gives
// "inside".
std::string against(double close, double lo, double hi) {
  if (close > hi) return "above";
  if (close < lo) return "below";
  return "inside";
}

// bars_between for spans read one after another, each usually from where the one before ended: over bars
// in time order, a span from the last one's end starts where that one's search stopped, and its end is
// sought from there (the bars of a span are few against the list).
struct FollowingRanges {
  std::span<const AnalysisBar> bars;
  // False turns the shortcut off, and every span is then searched for in full.
  bool increasing = false;
  bool known = false;  // `to` and `through` hold the last span's end and count_through(bars, to)
  DateTime to;
  std::size_t through = 0;

  BarRange between(DateTime from, DateTime next_to) {
    // count_through(bars, from) is the last span's `through` when from is its end; the new end's count
    // is at least that one whenever it is not before `from` (the bars up to `through` are not after it).
    if (!increasing || !known || !(from == to) || next_to < from) {
      const BarRange r = bars_between(bars, from, next_to);
      // A span that ends before it starts is not remembered, because its `hi` need not be the
      // count through its end, which the next call would start from.
      known = increasing && !(next_to < from);
      to = next_to;
      through = r.hi;
      return r;
    }
    const std::size_t lo = through;
    // The search counts from `lo`, so `lo` is added back: with `through` at 40 and three more bars
    // up to `next_to`, the range is {40, 43} and the next span starts at 43.
    through = lo + detail::partition_from_front(bars.subspan(lo), [&next_to](const AnalysisBar& b) {
                return !(next_to < b.dt);
              });
    to = next_to;
    return {lo, through};
  }
};

}  // namespace

// Only the last committed stroke is ever in doubt, so `usable` is n or n - 1. The extension is
// reported even when the stroke is not usable.
UsableStrokes usable_strokes(const Analyzer& analyzer) {
  const std::span<const AnalyzerStroke> strokes = analyzer.strokes();
  const std::size_t n = strokes.size();
  const std::size_t w = analyzer.pending().size();
  if (n == 0) return {};
  const AnalyzerStroke& last = strokes.back();
  UsableStrokes out;
  const auto x = forward_extreme(analyzer, last.direction);
  if (x && beyond_in(last.direction, x->price, last.end.price)) out.extension = x;
  if (out.extension) {
    // Count the merged bars from the one before the bar that reached the extension.
    const std::size_t k = w == 0 ? 0 : first_reaching(analyzer.store(), analyzer.pending(), out.extension->dt, w - 1);
    // At least five merged bars must stand from that point. With w = 8, k = 4 leaves 8 - 3 = 5 and
    // the stroke is usable; k = 5 leaves 4 and it is not.
    out.usable = w - (k > 0 ? k - 1 : 0) >= 5 ? n : n - 1;
  } else {
    // The same minimum of five, counted over the whole pending window because no later extreme
    // restarts the count.
    out.usable = w > 4 ? n : n - 1;
  }
  return out;
}

// Finds the extreme among the finer bars that make up one coarse bar: those after the previous
// coarse bar's date, through `at`. With coarse bars at 10:00, 10:30 and 11:00 and `at` 11:00, the
// finer bars after 10:30 through 11:00 are read. Before the first coarse bar there is no lower
// bound, so all finer bars through `at` count.
std::optional<ExtremePoint> finer_extreme_in_bar(std::span<const AnalysisBar> coarse,
                                                 std::span<const AnalysisBar> finer, DateTime at,
                                                 bool want_high) {
  const std::size_t before = count_before(coarse, at);
  const std::size_t lo = before > 0 ? count_through(finer, coarse[before - 1].dt) : 0;
  const std::size_t hi = count_through(finer, at);
  if (hi <= lo) return std::nullopt;
  return extreme_of(finer.subspan(lo, hi - lo), want_high);
}

namespace {

// dif_extreme over the bars `r` (bars_between(bars, from, to)), for a reader that has the range already.
std::optional<DifPoint> dif_extreme_in(std::span<const AnalysisBar> bars, std::span<const double> dif,
                                       Direction direction, BarRange r) {
  // A DIF list shorter than the range gives no answer rather than an extreme of only part of it.
  if (r.empty() || r.hi > dif.size()) return std::nullopt;
  std::optional<DifPoint> best;
  for (std::size_t i = r.lo; i < r.hi; ++i) {
    const double v = dif[i];
    // One value that is not finite voids the whole range, even when others before it were usable.
    if (!std::isfinite(v)) return std::nullopt;
    if (!best || beyond_in(direction, v, best->value)) best = DifPoint{v, bars[i].dt};
  }
  return best;
}

}  // namespace

std::optional<DifPoint> dif_extreme(std::span<const AnalysisBar> bars, std::span<const double> dif,
                                    Direction direction, DateTime from, DateTime to) {
  return dif_extreme_in(bars, dif, direction, bars_between(bars, from, to));
}

// Describes what follows the last stroke in up to two spans: a reverse move still unfinished, then
// the stretch from its end to the last bar. Without an unfinished move the second span starts from
// the `end_at` and `end_price` passed in.
TailSpans tail_spans(const Analyzer& analyzer, Direction direction, DateTime end_at, double end_price) {
  const StrokeStatus s = current_stroke_status(analyzer);
  TailSpans out;
  if (s.availability == "available" && s.kind == "reverse" && s.last_end && s.last_end->price && s.forward &&
      s.direction) {
    out.unfinished =
        Span{SpanKind::Unfinished, 0,           *s.last_end->price, s.forward->price, s.last_end->dt,
             s.forward->dt,        *s.direction};
  }
  const double start_price = out.unfinished ? out.unfinished->end_price : end_price;
  const DateTime start_at = out.unfinished ? out.unfinished->end_at : end_at;
  // Directions alternate: after an Up stroke the unfinished span runs Down and the stretch after
  // it Up; with no unfinished span that stretch runs Down.
  const Direction dir = opposite(out.unfinished ? out.unfinished->direction : direction);
  const std::span<const AnalysisBar> bars = analyzer.bars();
  const std::size_t lo = count_through(bars, start_at);
  if (const auto x = extreme_of(bars.subspan(lo), dir == Direction::Up)) {
    // The span ends at the last bar's date but at the extreme's price, and the two can belong to
    // different bars, so the extreme's own date is kept separately.
    out.after_extreme = Span{SpanKind::AfterExtreme, 0, start_price, x->price, start_at, bars.back().dt, dir};
    out.after_extreme_at = x->dt;
  }
  return out;
}

namespace detail {

// Needs at least one stroke, as n - 1 would wrap. `k` is the first stroke ending strictly after
// `window_from`, and the result never exceeds `alone_start`. For strokes ending on days 5, 9 and
// 14 with `alone_start` 1, day 9 gives k = 2 and the result 1, while day 3 gives 0.
std::size_t window_start_from(std::span<const AnalyzerStroke> committed, std::size_t alone_start,
                              DateTime window_from) {
  const std::size_t n = committed.size();
  std::size_t k = n;
  for (std::size_t i = 0; i < n; ++i) {
    if (window_from < committed[i].end.dt) {
      k = i;
      break;
    }
  }
  return std::min({alone_start, k, n - 1});
}

}  // namespace detail

std::expected<void, std::string> analyze_level_structure(LevelState& level,
                                                         std::optional<DateTime> window_from) {
  return detail::analyze_level_structure(level, window_from, BarListFacts(level.bar_list()), level.analyzer);
}

std::expected<void, std::string> detail::analyze_level_structure(LevelState& level,
                                                                 std::optional<DateTime> window_from,
                                                                 const BarListFacts& facts,
                                                                 const Analyzer& analyzer) {
  const std::span<const AnalyzerStroke> committed = analyzer.strokes();
  const std::size_t n = committed.size();
  // With no strokes this succeeds without writing to `level`, so whatever it held stays.
  if (n == 0) return {};
  const std::span<const AnalysisBar> bars = level.bar_list();
  const PowerReader reader(bars, level.macd_series(), facts);

  const auto [usable, ext] = usable_strokes(analyzer);

  // The centres see the extension as the last stroke's end once that stroke counts as confirmed.
  std::vector<AnalyzerStroke> extended_copy;
  std::span<const AnalyzerStroke> centre_strokes(committed.data(), usable);
  // Only a copy gets the new end, so `committed` keeps the analyzer's own. The copy is declared
  // outside this block because `centre_strokes` points into it until the centres have been built
  // and tested.
  if (ext && usable == n) {
    extended_copy.assign(committed.begin(), committed.end());
    extended_copy.back().end = *ext;
    centre_strokes = extended_copy;
  }
  std::vector<Centre> recent;
  for (const Centre& c : build_centres(centre_strokes, centre_strokes.size())) {
    if (centre_is_valid(centre_strokes, c)) recent.push_back(c);
  }
  if (recent.size() > kMaxRecentCentres) recent.erase(recent.begin(), recent.end() - kMaxRecentCentres);

  // Starts at the stroke before the oldest kept centre, its entry. Stroke 0 never joins a centre,
  // so `first` is at least 1 and this cannot wrap. `window_from` can only move the start earlier,
  // which keeps the later subtractions of `start` from wrapping too.
  std::size_t start = recent.empty() ? 0 : recent.front().first - 1;
  if (window_from) start = detail::window_start_from(committed, start, *window_from);
  level.window_start = start;
  level.extended = ext.has_value();

  level.strokes.clear();
  std::size_t near = 0;
  FollowingRanges spans{bars, facts.increasing()};
  for (std::size_t i = start; i < n; ++i) {
    const AnalyzerStroke& s = committed[i];
    const bool at_extension = ext && i == n - 1;
    LevelStroke r;
    r.start_price = s.start.price;
    r.end_price = at_extension ? ext->price : s.end.price;
    r.high = std::fmax(r.start_price, r.end_price);
    r.low = std::fmin(r.start_price, r.end_price);
    r.start_at = s.start.dt;
    r.end_at = at_extension ? ext->dt : s.end.dt;
    r.direction = s.direction;
    r.confirmed = i < usable;
    // Each stroke starts where the one before ended: the reading looks for its span from there, and the
    // price and DIF extremes share one search for it.
    r.power = reader.read(r.start_at, r.end_at, near);
    const BarRange span = spans.between(r.start_at, r.end_at);
    r.extreme = extreme_of(bars.subspan(span.lo, span.size()), r.direction == Direction::Up);
    r.dif_extreme = dif_extreme_in(bars, level.macd_series().dif, r.direction, span);
    if (at_extension) {
      const std::vector<MergedId> through = window_through_stroke(analyzer.store(), s, analyzer.pending());
      const std::size_t len = through.size();
      const std::size_t j = first_reaching(analyzer.store(), through, ext->dt, len == 0 ? 0 : len - 1);
      // Counts the merged bars through the one that reached the extension plus one after it,
      // capped at the window: of 10 bars, j = 6 gives 8 and j = 9 gives 10.
      r.merged_count = std::min(len, j + 2);
    } else {
      r.merged_count = s.merged.size();
    }
    level.strokes.push_back(std::move(r));
  }

  level.fractals.clear();
  // The fractals all_fractals lists, visited in its order without building the list.
  const DateTime fractals_from = committed[start].start.dt;
  detail::for_each_listed_fractal(analyzer, [&](const Fractal& f) {
    if (f.dt < fractals_from) return;
    const LevelFractal out{
        .price = f.price, .at = f.dt, .confirmed_at = fractal_confirmed_at(analyzer, f), .is_top = f.is_top};
    level.fractals.push_back(out);
  });

  // The window holds at least one stroke, since `start` is at most n - 1. Its end is already the
  // extension's where there is one, so the tails begin there.
  const LevelStroke& last = level.strokes.back();
  const TailSpans tails = tail_spans(analyzer, last.direction, last.end_at, last.end_price);
  level.unfinished.reset();
  level.after_extreme.reset();
  if (const auto& u = tails.unfinished) {
    UnfinishedRecord rec;
    rec.power = reader.read(u->start_at, u->end_at);
    rec.start_price = u->start_price;
    rec.end_price = u->end_price;
    rec.bars_after = bars.size() - count_through(bars, u->end_at);
    rec.extreme = extreme_of(bars_of(bars, u->start_at, u->end_at), u->direction == Direction::Up);
    rec.dif_extreme = dif_extreme(bars, level.macd_series().dif, u->direction, u->start_at, u->end_at);
    rec.start_at = u->start_at;
    rec.end_at = u->end_at;
    rec.direction = u->direction;
    level.unfinished = std::move(rec);
  }
  if (const auto& x = tails.after_extreme) {
    AfterExtremeRecord rec;
    rec.power = reader.read(x->start_at, x->end_at);
    rec.end_price = x->end_price;
    rec.extreme_at = tails.after_extreme_at;
    rec.start_price = x->start_price;
    rec.bar_count = bars_between(bars, x->start_at, x->end_at).size();
    rec.dif_extreme = dif_extreme(bars, level.macd_series().dif, x->direction, x->start_at, x->end_at);
    rec.start_at = x->start_at;
    rec.end_at = x->end_at;
    rec.direction = x->direction;
    level.after_extreme = std::move(rec);
  }

  level.is_member = false;
  if (recent.empty()) {
    level.state = "no_centre";
  } else if (recent.back().first <= n - 1 && n - 1 < recent.back().end) {
    level.state = "member";
    level.is_member = true;
  } else {
    level.state = n - 1 < usable ? "not_returned" : "not_finished";
  }

  // Reads the level, so the strokes and both tail records must be in place first.
  const std::vector<Span> path = level_spans(level);
  const double close = bars.empty() ? std::numeric_limits<double>::quiet_NaN() : bars.back().close;
  level.centres.clear();
  for (std::size_t i = 0; i < recent.size(); ++i) {
    const Centre& c = recent[i];
    auto position = classify_price_position(bars, path, start, c);
    // An error leaves the level partly rebuilt: strokes, fractals, tails and the centres before
    // this one are new, while the comparisons are those it had before.
    if (!position) return std::unexpected(std::move(position.error()));
    LevelCentre rec;
    if (c.state == CentreState::Closed) {
      rec.status = CentreClosed{c.closed_by - start};
    } else {
      rec.status = CentreOpen{c.end - c.first};
    }
    rec.position = std::move(*position);
    if (i + 1 < recent.size()) {
      const Centre& b = recent[i + 1];
      rec.next_core = relation(c.zd, c.zg, b.zd, b.zg);
      rec.next_outer = relation(c.dd, c.gg, b.dd, b.gg);
    }
    rec.close_vs_core = against(close, c.zd, c.zg);
    rec.close_vs_outer = against(close, c.dd, c.gg);
    // `end` is one past the last member, while `last` is the member itself. With start = 6, first
    // = 7 and end = 10 this gives first 1, last 3, members 3 and entry 0.
    rec.first = c.first - start;
    rec.last = c.end - 1 - start;
    rec.members = c.end - c.first;
    rec.entry = c.first - start - 1;
    rec.zd = c.zd;
    rec.zg = c.zg;
    rec.dd = c.dd;
    rec.gg = c.gg;
    rec.start_at = c.start_at;
    rec.end_at = c.end_at;
    level.centres.push_back(std::move(rec));
  }

  // The comparisons read the same bars and MACD, so they share this reader's list facts.
  LevelComparisonLists lists = detail::level_comparisons(level, reader);
  level.comparisons = std::move(lists.comparisons);
  level.provisional = std::move(lists.provisional);
  return {};
}

}  // namespace aldergrim
