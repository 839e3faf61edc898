/*
 * Works out what each level's structure says at each instant of a chart and joins three
 * neighbouring levels into one point per bar. Bars become a context of centres, strokes and signal
 * points, an index over that context finds the place an instant falls in, and the place is then
 * turned into a state and a text. A recent signal goes before a centre, and a centre before a
 * stroke. Signals come from chains of levels: a level's buys from the chain it heads, its sells
 * from the chain in which it stands second. The contexts must outlive the indexes built on them.
 */
#include "chan/nest_state.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <limits>

#include "aldergrim/analyzer.hpp"
#include "aldergrim/centre.hpp"
#include "aldergrim/geometry.hpp"
#include "aldergrim/observe.hpp"
#include "base/number_text.hpp"
#include "chan/chain_signals.hpp"
#include "chan/engine_input.hpp"
#include "chan/level_chains.hpp"
#include "chan/signal_kinds.hpp"
#include "reading_memo.hpp"

namespace strovant::chan {

namespace {

using protocol::NestState;
using protocol::Period;
using protocol::SignalKind;

// Each chain runs from coarse to fine, and code below picks levels by their position in it. The
// arrays are static, so spans over them stay valid.
constexpr Period kWeekChain[] = {Period::week, Period::day, Period::min30};
constexpr Period kDayChain[] = {Period::day, Period::min30, Period::min5};
constexpr Period kMin30Chain[] = {Period::min30, Period::min5, Period::min1};
constexpr Period kMin5Chain[] = {Period::min5, Period::min1};

bool is_opening_minute(const base::DateTime& at) { return at.hour() == 9 && at.minute() == 30; }

std::string_view overlay_label(SignalKind kind) {
  switch (kind) {
    case SignalKind::b1:
      return "一买底背驰";
    case SignalKind::b2:
      return "二买";
    case SignalKind::l2b:
      return "类二买";
    case SignalKind::b3:
      return "三买";
    case SignalKind::s1:
      return "一卖背驰";
    case SignalKind::s2:
      return "二卖";
    case SignalKind::s3:
      return "三卖";
  }
  return "";
}

std::string level_text(Period level, std::string_view what) {
  std::string out(level_name(level));
  out += ' ';
  out += what;
  return out;
}

// For places that are not signals, so the strength stays empty.
NestReading reading(NestState state, Period level, std::string_view what) {
  return NestReading{state, std::nullopt, level_text(level, what)};
}

}  // namespace

std::span<const Period> chain_headed_by(Period level) {
  switch (level) {
    case Period::week:
      return kWeekChain;
    case Period::day:
      return kDayChain;
    case Period::min30:
      return kMin30Chain;
    case Period::min5:
      return kMin5Chain;
    case Period::min1:
      // No finer level exists to confirm a 1m buy, so the chain is empty and callers skip the
      // buys.
      return {};
  }
  return {};
}

// Gives the chain in which `level` is second: for 30m that is [1d, 30m, 5m]. A week has no coarser
// level, so it gets an empty chain and no sells.
std::span<const Period> chain_below_head(Period level) {
  switch (level) {
    case Period::week:
      return {};
    case Period::day:
      return kWeekChain;
    case Period::min30:
      return kDayChain;
    case Period::min5:
      return kMin30Chain;
    case Period::min1:
      return kMin5Chain;
  }
  return {};
}

std::optional<LevelNestSignals> nest_signals_for_level(const protocol::Symbol& symbol, Period level,
                                                       const market::LevelBars& bars) {
  return nest_signals_for_level(symbol, level, EngineLevels(symbol, bars));
}

std::optional<LevelNestSignals> nest_signals_for_level(const protocol::Symbol& symbol, Period level,
                                                       const EngineLevels& levels) {
  const std::span<const Period> head = chain_headed_by(level);
  const std::span<const Period> below = chain_below_head(level);
  // An empty chain is not analysed. For 1m this leaves the sells alone, for a week the buys alone,
  // and for the levels between them both are tried.
  const std::optional<aldergrim::SignalSet> buys =
      head.empty() ? std::nullopt : analyze_level_chain(symbol, head, levels);
  const std::optional<aldergrim::SignalSet> sells =
      below.empty() ? std::nullopt : analyze_level_chain(symbol, below, levels);
  // Empty means that neither chain could be analysed. A chain that was analysed but holds no
  // signal still gives a result, with its fields empty.
  if (!buys && !sells) return std::nullopt;
  LevelNestSignals out;
  if (buys && buys->third_buy) out.third_buy = third_buy_candidate(*buys->third_buy);
  if (buys && buys->first_buy) out.first_buy = first_buy_candidate(*buys->first_buy);
  if (sells && sells->sell) out.sell = sell_candidate(*sells->sell);
  return out;
}

int64_t nest_window_seconds(Period level) {
  switch (level) {
    case Period::week:
      // A week counts as five days of 86400 seconds, not seven.
      return 432000;
    case Period::day:
      return 86400;
    case Period::min30:
      return 1800;
    case Period::min5:
      return 300;
    case Period::min1:
      return 60;
  }
  return 86400;
}

LevelOverlayContext level_overlay_context(const protocol::Symbol& symbol, Period level,
                                          std::span<const protocol::RawBar> records, const LevelNestSignals* nest) {
  const std::vector<aldergrim::AnalysisBar> bars =
      to_analysis_bars_iter(level, protocol::price_scale_of(symbol), select_level_bars(symbol, level, records));
  return level_overlay_context(level, bars, nest);
}

// Collects all that the text index needs from one level: the span of the bars, valid centres,
// strokes and signal points. The points must leave here in time order, because the index searches
// them by halving. Without `nest` they come from the level's own bars alone.
LevelOverlayContext level_overlay_context(Period level, std::span<const aldergrim::AnalysisBar> bars,
                                          const LevelNestSignals* nest) {
  LevelOverlayContext ctx;
  ctx.level = level;
  // A context without a span is what the index later reports as having no data.
  if (bars.empty()) return ctx;
  ctx.span = std::pair{bars.front().dt, bars.back().dt};

  // `analyzer` and `strokes` refer into this shared object, so the pointer has to be held until
  // the function ends.
  const std::shared_ptr<const aldergrim::Analyzer> kept = kept_analyzer(bars);
  const aldergrim::Analyzer& analyzer = *kept;
  const auto& strokes = analyzer.strokes();
  // An unconfirmed last stroke takes no part in a centre.
  std::size_t centre_strokes = strokes.size();
  // Up to 4 pending entries mark the last stroke as unconfirmed: of 7 strokes, 6 then go into the
  // centres. The test for zero keeps the unsigned count from wrapping round.
  if (analyzer.pending().size() <= 4 && centre_strokes > 0) --centre_strokes;
  for (const aldergrim::Centre& c : aldergrim::build_centres(strokes, centre_strokes)) {
    if (aldergrim::centre_is_valid(strokes, c)) ctx.centres.push_back({c.start_at, c.end_at});
  }
  // The strokes are listed in full, including a last one that was kept out of the centres.
  for (const aldergrim::AnalyzerStroke& s : strokes) ctx.strokes.push_back({s.start.dt, s.end.dt, s.direction});
  const std::shared_ptr<const aldergrim::StructureGeometry> shared_geometry = kept_geometry(kept);
  const aldergrim::StructureGeometry& geometry = *shared_geometry;
  const aldergrim::StrokeStatus& status = geometry.status;
  // The running move after the last stroke is added as one more stroke. It needs a price at both
  // ends, an end not before its start, and a difference between the prices, since equal prices
  // would give no direction.
  if (status.availability == "available" && status.last_end && status.last_end->price && status.forward &&
      status.forward->dt >= status.last_end->dt &&
      std::abs(status.forward->price - *status.last_end->price) > std::numeric_limits<double>::epsilon()) {
    ctx.strokes.push_back({status.last_end->dt, status.forward->dt,
                           status.forward->price > *status.last_end->price ? aldergrim::Direction::Up
                                                                           : aldergrim::Direction::Down});
  }

  for (const aldergrim::Observation& o : observe_level_bars(bars, bars.back().dt)) {
    // An event that was broken or answered by a move the other way no longer stands, so it gives
    // no point.
    if (o.broken || o.reverse_beyond) continue;
    ctx.points.push_back({o.last.end_at, stage_signal_kind(o.kind), std::nullopt});
  }
  const std::vector<BeyondZdPoint> beyond = collect_beyond_zd_points(bars, level);
  for (const BeyondZdPoint& p : beyond) ctx.points.push_back({p.at, SignalKind::s3, std::nullopt});
  if (nest != nullptr) {
    // The third buy has to be at stage 4, while stage 3 is enough for a first buy below, and a 1m
    // level takes no first buy.
    if (nest->third_buy && nest->third_buy->stage == 4) {
      ctx.points.push_back({nest->third_buy->at, SignalKind::b3, nest->third_buy->strength});
    }
    if (level != Period::min1 && nest->first_buy && nest->first_buy->stage >= 3) {
      ctx.points.push_back({nest->first_buy->at, SignalKind::b1, nest->first_buy->strength});
    }
    if (nest->sell && sell_candidate_admitted(*nest->sell)) {
      // The same list of points that was added above decides the sell's kind. A sell at one of
      // those instants becomes an s3 as well, and so adds a second point there that can carry a
      // strength.
      ctx.points.push_back({nest->sell->at, sell_candidate_kind(*nest->sell, beyond), nest->sell->strength});
    }
  }
  // Stability matters, since the last of several points at one instant is the one read. If an s3
  // without strength and the chain's sell with 0.62 share an instant, the sell was added later,
  // stays last and is shown.
  std::stable_sort(ctx.points.begin(), ctx.points.end(),
                   [](const SignalPoint& a, const SignalPoint& b) { return a.at < b.at; });
  return ctx;
}

NestReading nest_overlay_text(const LevelOverlayContext& context, const base::DateTime& t, int64_t window_seconds) {
  // This builds an index for a single reading; for many instants one index should be built and
  // shared.
  return NestTextIndex(context).read(t, window_seconds);
}

// Keeps a pointer to the context and prepares sorted lists. The context must stay alive and
// unchanged, since points and strokes are read from it directly.
NestTextIndex::NestTextIndex(const LevelOverlayContext& context) : context_(&context) {
  centres_by_start_ = context.centres;
  std::sort(centres_by_start_.begin(), centres_by_start_.end(),
            [](const CentreSpan& a, const CentreSpan& b) { return a.start_at < b.start_at; });
  // Each end is raised to the latest end so far, so one entry tells whether any centre begun by an
  // instant still covers it. Centres 1 to 10 and 3 to 5 become 1 to 10 and 3 to 10: at 7 the last
  // one begun is the second, and its end of 10 rightly says inside.
  for (std::size_t i = 1; i < centres_by_start_.size(); ++i) {
    centres_by_start_[i].end_at = std::max(centres_by_start_[i].end_at, centres_by_start_[i - 1].end_at);
  }
  // The order is checked, not assumed, because the strokes are not sorted here; if it fails,
  // readings scan the list backwards.
  strokes_by_start_ = std::is_sorted(context.strokes.begin(), context.strokes.end(),
                                     [](const StrokeSpan& a, const StrokeSpan& b) { return a.start_at < b.start_at; });
}

NestReading NestTextIndex::read(const base::DateTime& t, int64_t window_seconds) const {
  return reading_at(place(t, window_seconds));
}

// Texts are built here and not while searching, so a caller can compare places first and skip the
// text when nothing changed.
NestReading NestTextIndex::reading_at(const Place& place) const {
  const Period level = context_->level;
  if (place.point == nullptr) return reading(place.state, level, place.what);
  const SignalPoint& point = *place.point;
  std::string text = level_text(level, overlay_label(point.kind));
  // A strength that is infinite or NaN is left out of the text but is still handed on in the
  // reading.
  if (point.strength && std::isfinite(*point.strength)) {
    text += "(力度";
    text += base::f64_to_fixed(*point.strength, 2);
    text += ')';
  }
  return NestReading{place.state, point.strength, std::move(text)};
}

NestTextIndex::Window NestTextIndex::window_of(const base::DateTime& t, int64_t window_seconds) {
  // If t + W cannot be represented, the end stays empty and the test against the first bar is
  // skipped. A start that cannot be represented becomes the lowest date-time.
  return Window{.end = t.add_seconds(window_seconds),
                .start = t.add_seconds(-window_seconds).value_or(base::DateTime::min())};
}

NestTextIndex::Place NestTextIndex::place(const base::DateTime& t, int64_t window_seconds) const {
  return place(t, window_of(t, window_seconds));
}

// Finds the place when no recent signal applies. Both callables return how many entries start at
// or before `c`, so the entry wanted is at that count less one, and 0 means none. The stroke
// search runs only when no centre covers `c`.
template <typename CentreAfter, typename StrokeAfter>
NestTextIndex::Place NestTextIndex::place_in_structure(const base::DateTime& c, CentreAfter centre_after,
                                                       StrokeAfter stroke_after) const {
  const LevelOverlayContext& context = *context_;
  const std::size_t centre = centre_after();
  if (centre != 0 && centres_by_start_[centre - 1].end_at >= c) {
    return Place{.state = NestState::consolidate, .what = "中枢震荡"};
  }
  const StrokeSpan* stroke = nullptr;
  if (strokes_by_start_) {
    if (const std::size_t after = stroke_after(); after != 0) stroke = &context.strokes[after - 1];
  } else {
    // The list is out of order here, so this takes the entry nearest its end that has started by
    // `c`, whatever the starts after it are.
    for (auto it = context.strokes.rbegin(); it != context.strokes.rend() && stroke == nullptr; ++it) {
      if (it->start_at <= c) stroke = &*it;
    }
  }
  if (stroke != nullptr) {
    return stroke->direction == aldergrim::Direction::Down ? Place{.state = NestState::down, .what = "向下离开"}
                                                           : Place{.state = NestState::up, .what = "向上离开"};
  }
  // Reached when no stroke has started by `c`, for instance with bars too few for a stroke.
  return Place{.state = NestState::consolidate, .what = "运行中"};
}

// The tests run from the strongest reason to the weakest: no data, too far before the first bar, a
// recent signal, then the structure.
NestTextIndex::Place NestTextIndex::place(const base::DateTime& t, const Window& window) const {
  const LevelOverlayContext& context = *context_;
  if (!context.span) return Place{.state = NestState::unavailable, .what = "无数据"};
  const auto& [first, last] = *context.span;
  // With W of 300 seconds and a first bar at 09:35, an instant of 09:25 is out of reach, while
  // 09:30 ends exactly on the bar and is still read.
  if (window.end && *window.end < first) return Place{.state = NestState::unavailable, .what = "超出近窗"};

  // Points in (t - W, t]; the last one collected wins among equal date-times.
  const base::DateTime& window_start = window.start;
  const auto after_t = std::upper_bound(context.points.begin(), context.points.end(), t,
                                        [](const base::DateTime& at, const SignalPoint& p) { return at < p.at; });
  // Looking at the last point by `t` is enough, since earlier ones are further away. With W of 300
  // seconds and t at 10:05, a point at 10:00 is outside and one at 10:01 is inside.
  if (after_t != context.points.begin() && std::prev(after_t)->at > window_start) {
    const SignalPoint& point = *std::prev(after_t);
    return Place{.state = protocol::is_buy(point.kind) ? NestState::buy_signal : NestState::sell_signal,
                 .point = &point};
  }

  // An instant after the last bar is read as if it were on that bar, so the last structure carries
  // on to the right.
  const base::DateTime c = std::min(t, last);
  return place_in_structure(
      c,
      [&] {
        return static_cast<std::size_t>(
            std::upper_bound(centres_by_start_.begin(), centres_by_start_.end(), c,
                             [](const base::DateTime& at, const CentreSpan& s) { return at < s.start_at; }) -
            centres_by_start_.begin());
      },
      [&] {
        return static_cast<std::size_t>(
            std::upper_bound(context.strokes.begin(), context.strokes.end(), c,
                             [](const base::DateTime& at, const StrokeSpan& s) { return at < s.start_at; }) -
            context.strokes.begin());
      });
}

// Prepares the values that stay the same for a whole pass, with all cursors at their start. A walk
// belongs to this index and this window.
NestTextIndex::Walk NestTextIndex::walk(int64_t window_seconds) const {
  Walk w;
  // Seconds times nanoseconds can exceed 64 bits for a large window, hence the wider type.
  w.window_nanos = static_cast<__int128>(window_seconds) * base::DateTime::kNanosPerSecond;
  w.lowest = base::DateTime::min();
  if (context_->span) w.reach_from = context_->span->first.add_seconds(-window_seconds);
  return w;
}

// Successive calls with one walk must not go back in time: the cursors move forward alone, and an
// earlier `t` would be read against entries that start after it.
NestTextIndex::Place NestTextIndex::place_after(const base::DateTime& t, Walk& walk) const {
  // The same reading as `place`. Each list is in the order its search assumes, so the first entry after a
  // later instant is never before the first after an earlier one, and stepping on finds it.
  const LevelOverlayContext& context = *context_;
  if (!context.span) return Place{.state = NestState::unavailable, .what = "无数据"};
  // t + W before the first bar is t before the first bar less W; when that is before the first date-time
  // no instant is.
  if (walk.reach_from && t < *walk.reach_from) return Place{.state = NestState::unavailable, .what = "超出近窗"};

  // A point in (t - W, t]: less than W before t, where t - W stops at the first date-time, which is then
  // itself outside.
  const std::vector<SignalPoint>& points = context.points;
  while (walk.point < points.size() && !(t < points[walk.point].at)) ++walk.point;
  if (walk.point != 0) {
    const SignalPoint& point = points[walk.point - 1];
    // The days and the time of day are subtracted apart, and the second part may be negative. From
    // 23:59 to 00:01 the next day it is one day less 23 hours 58 minutes, which is 2 minutes.
    const __int128 since = static_cast<__int128>(t.date().days() - point.at.date().days()) * base::DateTime::kNanosPerDay +
                           (t.nanos_of_day() - point.at.nanos_of_day());
    // Strictly less, so a point exactly W old is outside, just as in `place`.
    if (point.at != walk.lowest && since < walk.window_nanos) {
      return Place{.state = protocol::is_buy(point.kind) ? NestState::buy_signal : NestState::sell_signal,
                   .point = &point};
    }
  }

  // The smaller of a rising instant and a fixed one does not fall, so the cursors below may step
  // forward on `c` as well.
  const base::DateTime c = std::min(t, context.span->second);
  return place_in_structure(
      c,
      [&] {
        while (walk.centre < centres_by_start_.size() && !(c < centres_by_start_[walk.centre].start_at)) {
          ++walk.centre;
        }
        return walk.centre;
      },
      [&] {
        // This cursor stands still while a centre covers the instants, and catches up the next
        // time a stroke is needed.
        while (walk.stroke < context.strokes.size() && !(c < context.strokes[walk.stroke].start_at)) {
          ++walk.stroke;
        }
        return walk.stroke;
      });
}

std::vector<protocol::NestPoint> build_nest_overlay(const protocol::Symbol& symbol, Period level,
                                                    const market::LevelBars& bars,
                                                    const protocol::ChartPayload& chart,
                                                    const LevelNestSignals* nest) {
  return build_nest_overlay(symbol, level, EngineLevels(symbol, bars), chart, nest);
}

// Builds one point per chart bar from the level and its coarser and finer neighbours. A week has
// no upper side and 1m no lower one; the fields and text of a missing side are left out.
std::vector<protocol::NestPoint> build_nest_overlay(const protocol::Symbol& symbol, Period level,
                                                    const EngineLevels& bars,
                                                    const protocol::ChartPayload& chart,
                                                    const LevelNestSignals* nest) {
  const auto context_of = [&](Period of, const LevelNestSignals* signals) {
    // The signals are copied into the context's points during this call, so the pointer may refer
    // to a value local to the blocks below.
    return level_overlay_context(of, bars.of(of), signals);
  };
  const LevelOverlayContext current = context_of(level, nest);
  std::optional<LevelOverlayContext> upper;
  std::optional<LevelOverlayContext> lower;
  std::optional<Period> upper_level;
  std::optional<Period> lower_level;
  if (level != Period::week) {
    // Neighbours are found by arithmetic on the level's index, which needs the levels numbered
    // without gaps from coarse to fine. The tests for week and 1m keep the result in range.
    upper_level = static_cast<Period>(protocol::level_index(level) - 1);
    const std::optional<LevelNestSignals> signals = nest_signals_for_level(symbol, *upper_level, bars);
    upper = context_of(*upper_level, signals ? &*signals : nullptr);
  }
  if (level != Period::min1) {
    lower_level = static_cast<Period>(protocol::level_index(level) + 1);
    const std::optional<LevelNestSignals> signals = nest_signals_for_level(symbol, *lower_level, bars);
    lower = context_of(*lower_level, signals ? &*signals : nullptr);
  }

  std::vector<base::DateTime> instants;
  instants.reserve(chart.bars.size() + 1);
  for (const protocol::RawBar& bar : chart.bars) {
    if (level == Period::min1 && is_opening_minute(bar.dt)) continue;
    instants.push_back(bar.dt);
  }
  // The forming bar is added once: if the last instant already has its date-time, a second point
  // there would be a duplicate.
  if (chart.forming && !(level == Period::min1 && is_opening_minute(chart.forming->dt)) &&
      (instants.empty() || instants.back() != chart.forming->dt)) {
    instants.push_back(chart.forming->dt);
  }

  const NestTextIndex current_index(current);
  std::optional<NestTextIndex> upper_index;
  std::optional<NestTextIndex> lower_index;
  // The indexes point at the contexts held above, so those must not be assigned again from here
  // on.
  if (upper) upper_index.emplace(*upper);
  if (lower) lower_index.emplace(*lower);
  // The chart level's window is used for all three levels: on a 5m chart, a 30m signal also counts
  // for 300 seconds and no longer.
  const int64_t window = nest_window_seconds(level);
  std::vector<protocol::NestPoint> out;
  out.reserve(instants.size());
  // Chart bars come in time order: each level's searches then step on from where the last bar's ended.
  const bool ascending = std::is_sorted(instants.begin(), instants.end());
  std::array<NestTextIndex::Walk, 3> walks;
  if (upper_index) walks[0] = upper_index->walk(window);
  walks[1] = current_index.walk(window);
  if (lower_index) walks[2] = lower_index->walk(window);
  // Neighbouring bars mostly read the same places on all three levels; the point is then the last one
  // with its date-time.
  using Place = NestTextIndex::Place;
  std::optional<std::array<std::optional<Place>, 3>> last_places;
  for (const base::DateTime& t : instants) {
    std::array<std::optional<Place>, 3> places;
    if (ascending) {
      if (upper_index) places[0] = upper_index->place_after(t, walks[0]);
      places[1] = current_index.place_after(t, walks[1]);
      if (lower_index) places[2] = lower_index->place_after(t, walks[2]);
    } else {
      const NestTextIndex::Window at = NestTextIndex::window_of(t, window);
      if (upper_index) places[0] = upper_index->place(t, at);
      places[1] = current_index.place(t, at);
      if (lower_index) places[2] = lower_index->place(t, at);
    }
    // Equal places give equal readings, so the last point is copied and just its date-time
    // changed. The first instant cannot come here, as there are no last places yet, so `out` has a
    // last element.
    if (last_places && *last_places == places) {
      out.push_back(out.back());
      out.back().at = t;
      continue;
    }
    last_places = places;

    protocol::NestPoint p;
    p.at = t;
    p.upper_period = upper_level;
    p.lower_period = lower_level;
    std::optional<NestReading> up;
    std::optional<NestReading> down;
    if (places[0]) up = upper_index->reading_at(*places[0]);
    const NestReading here = current_index.reading_at(*places[1]);
    if (places[2]) down = lower_index->reading_at(*places[2]);
    if (up) p.upper_state = up->state;
    p.current_state = here.state;
    if (down) p.lower_state = down->state;
    // The finest level with a strength gives the ratio. If the lower level has none, the current
    // 0.8 and the upper 0.6, the ratio is 0.8.
    if (down && down->strength) {
      p.divergence_ratio = down->strength;
    } else if (here.strength) {
      p.divergence_ratio = here.strength;
    } else if (up && up->strength) {
      p.divergence_ratio = up->strength;
    }
    // Each separator is added along with its neighbour's text, so a week or 1m chart has no stray
    // one at either end.
    if (up) p.summary = up->text + " ｜ ";
    p.summary += here.text;
    if (down) p.summary += " ｜ " + down->text;
    out.push_back(std::move(p));
  }
  return out;
}

std::array<std::vector<aldergrim::AnalysisBar>, 3> minute_level_triple(const protocol::Symbol& symbol,
                                                                      const market::LevelBars& bars) {
  return minute_level_triple(EngineLevels(symbol, bars));
}

// Lines up the 30m and 5m bars with the end of the 1m bars and returns all three as copies. With
// 1m bars up to 10:02, a 5m bar dated 10:05 is left out.
std::array<std::vector<aldergrim::AnalysisBar>, 3> minute_level_triple(const EngineLevels& levels) {
  std::array<std::vector<aldergrim::AnalysisBar>, 3> out;
  const std::vector<aldergrim::AnalysisBar>& finest = levels.of(kMin30Chain[2]);
  const std::optional<base::DateTime> last =
      finest.empty() ? std::nullopt : std::optional<base::DateTime>(finest.back().dt);
  for (std::size_t i = 0; i < 2; ++i) {
    const std::vector<aldergrim::AnalysisBar>& level = levels.of(kMin30Chain[i]);
    // Without 1m bars there is no end to cut at, so both lists are taken whole and the third one
    // is empty.
    if (!last) {
      out[i] = level;
      continue;
    }
    // The bars after the last 1m bar left out, wherever they stand in the list.
    out[i].reserve(level.size());
    for (const aldergrim::AnalysisBar& b : level) {
      if (!(b.dt > *last)) out[i].push_back(b);
    }
  }
  out[2] = finest;
  return out;
}

std::optional<aldergrim::SignalSet> minute_triple_signals(const protocol::Symbol& symbol,
                                                          const market::LevelBars& bars) {
  return minute_triple_signals(EngineLevels(symbol, bars));
}

std::optional<aldergrim::SignalSet> minute_triple_signals(const EngineLevels& levels) {
  auto triple = minute_level_triple(levels);
  // The three lists are local and not read again, so they are moved on without copying the bars.
  return signals_for_level_triple(std::move(triple[0]), std::move(triple[1]), std::move(triple[2]));
}

}  // namespace strovant::chan
