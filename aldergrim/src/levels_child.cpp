#include "aldergrim/levels_child.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "aldergrim/levels.hpp"
#include "aldergrim/macd.hpp"
#include "bar_search.hpp"
#include "levels_detail.hpp"

namespace aldergrim {
namespace {

using detail::count_through;
using detail::extreme_of;

// Back to the record `build_level_base` made, keeping the bars, the Analyzer and the MACD.
void clear_structure(LevelState& level) {
  level.unfinished.reset();
  level.after_extreme.reset();
  level.strokes.clear();
  level.centres.clear();
  level.comparisons.clear();
  level.provisional.clear();
  level.fractals.clear();
  level.state = "no_centre";
  level.is_member = false;
  level.window_start = 0;
  level.extended = false;
}

Span stroke_span(const LevelState& level, std::size_t i) {
  const LevelStroke& s = level.strokes[i];
  return {SpanKind::Stroke, i, s.start_price, s.end_price, s.start_at, s.end_at, s.direction};
}

// `compare_level_pair` with the child's power reader built on first need and kept in `reader`, so the
// comparisons of one child view share its list facts.
std::vector<LevelComparison> pair_comparisons(const LevelState& child, std::span<const ChildPosition> positions,
                                              std::string_view zone, Direction direction,
                                              std::optional<PowerReader>& reader, const BarListFacts* facts) {
  std::vector<Span> kept;
  for (const ChildPosition& p : positions) {
    if (p.kind != "stroke" || !p.index || p.zone != zone || *p.index >= child.strokes.size()) continue;
    if (child.strokes[*p.index].direction != direction) continue;
    kept.push_back(stroke_span(child, *p.index));
  }
  if (kept.size() < 2) return {};
  if (!reader) {
    if (facts != nullptr) {
      reader.emplace(child.bar_list(), child.macd_series(), *facts);
    } else {
      reader.emplace(child.bar_list(), child.macd_series());
    }
  }
  std::vector<LevelComparison> out;
  out.push_back(detail::compare_same_direction(child, *reader, "last_vs_first", kept.back(), kept.front()));
  if (kept.size() >= 3) {
    out.push_back(detail::compare_same_direction(child, *reader, "last_vs_previous", kept.back(),
                                                 kept[kept.size() - 2]));
  }
  return out;
}

// Where the child window starts: from the child bar that holds the parent's last stroke start.
std::optional<DateTime> child_window_from(const LevelState& parent, const LevelState& child) {
  if (parent.strokes.empty()) return std::nullopt;
  const LevelStroke& p = parent.strokes.back();
  if (p.start_at < child.bar_list().front().dt) return DateTime::min();
  const auto located =
      finer_extreme_in_bar(parent.bar_list(), child.bar_list(), p.start_at, p.direction == Direction::Down);
  if (!located) return std::nullopt;
  return located->dt;
}

ChildView::Computed computed_child_view(const LevelState& parent, const LevelState& child,
                                        const std::string& child_level, const BarListFacts& child_facts) {
  const LevelStroke& p = parent.strokes.back();
  const std::optional<UnfinishedRecord>& u = parent.unfinished;
  const std::optional<AfterExtremeRecord>& x = parent.after_extreme;

  std::vector<Span> child_spans = level_spans(child);
  std::erase_if(child_spans, [](const Span& s) { return s.kind == SpanKind::AfterExtreme; });

  ChildView::Computed view;
  view.child_level = child_level;
  if (p.extreme) {
    view.last_crossing =
        child_crossing(parent.bar_list(), child, child_spans, p.direction, p.extreme->dt, p.extreme->price);
  }
  if (u && u->extreme) {
    view.unfinished_crossing =
        child_crossing(parent.bar_list(), child, child_spans, u->direction, u->extreme->dt, u->extreme->price);
  }
  if (x && x->extreme_at) {
    view.after_crossing =
        child_crossing(parent.bar_list(), child, child_spans, x->direction, *x->extreme_at, x->end_price);
  }

  // Each boundary is the child extreme inside the parent bar at the point: the low of an up stroke's start,
  // the high of its end, and so on.
  struct Point {
    std::optional<DateTime>* boundary;
    DateTime at;
    bool want_high;
    const char* missing;
  };
  Boundaries b;
  b.has_unfinished = u.has_value();
  std::vector<Point> points = {
      {&b.last_start, p.start_at, p.direction == Direction::Down, "last_start_no_child_bar"},
      {&b.last_end, p.end_at, p.direction == Direction::Up, "last_end_no_child_bar"},
  };
  if (u)
    points.push_back(
        {&b.unfinished_extreme, u->end_at, u->direction == Direction::Up, "unfinished_extreme_no_child_bar"});
  for (const Point& point : points) {
    if (point.at < child.bar_list().front().dt) continue;
    const auto located = finer_extreme_in_bar(parent.bar_list(), child.bar_list(), point.at, point.want_high);
    if (!located) {
      const bool ends_before = child.bar_list().back().dt < point.at;
      view.placement = ChildView::Missing{ends_before ? "child_ends_before" : point.missing};
      return view;
    }
    *point.boundary = located->dt;
  }

  std::vector<ChildItem> items;
  for (std::size_t i = 0; i < child.strokes.size(); ++i) {
    items.push_back({i, "stroke", child.strokes[i].start_at, child.strokes[i].end_at});
  }
  if (child.unfinished)
    items.push_back({std::nullopt, "unfinished", child.unfinished->start_at, child.unfinished->end_at});
  if (child.after_extreme) {
    items.push_back(
        {std::nullopt, "after_extreme", child.after_extreme->start_at, child.after_extreme->end_at});
  }
  for (std::size_t i = 0; i < child.centres.size(); ++i) {
    items.push_back({i, "centre", child.centres[i].start_at, child.centres[i].end_at});
  }
  ChildView::Placement placement;
  placement.boundaries = b;
  for (const ChildItem& item : items) {
    if (auto pos = classify_child_position(item, b)) placement.positions.push_back(std::move(*pos));
  }

  std::optional<PowerReader> reader;
  view.inside_last =
      pair_comparisons(child, placement.positions, kZoneInsideLast, p.direction, reader, &child_facts);
  if (u)
    view.inside_unfinished =
        pair_comparisons(child, placement.positions, kZoneInsideUnfinished, u->direction, reader, &child_facts);
  if (u && !b.unfinished_extreme) {
    view.starts_after = "unfinished_extreme";
  } else if (!b.last_end) {
    view.starts_after = "last_end";
  } else if (!b.last_start) {
    view.starts_after = "last_start";
  }
  view.placement = std::move(placement);
  return view;
}

// The record of a level's state: moved out of a state the chain is done with, copied out of one it still
// reads.
template <typename State>
LevelAnalysis analysis_of(State&& state, std::string level, ChildView child, std::optional<std::string> diagnostic) {
  const bool has_strokes = !state.strokes.empty();
  LevelAnalysis a;
  a.unfinished = std::forward<State>(state).unfinished;
  a.after_extreme = std::forward<State>(state).after_extreme;
  if (child.missing_material()) a.child_status = "missing_material";
  a.child = std::move(child);
  a.level = std::move(level);
  a.strokes = std::forward<State>(state).strokes;
  a.fractals = std::forward<State>(state).fractals;
  a.centres = std::forward<State>(state).centres;
  a.comparisons = std::forward<State>(state).comparisons;
  a.provisional = std::forward<State>(state).provisional;
  a.state = std::forward<State>(state).state;
  a.is_member = has_strokes ? (state.is_member ? 1 : 0) : 2;
  a.status = has_strokes ? "ready" : "missing_material";
  a.last_bar_at = state.bar_list().back().dt;
  a.extended = has_strokes ? (state.extended ? 1 : 0) : 2;
  a.diagnostic = std::move(diagnostic);
  return a;
}

// Fills the structure of a state made as `build_level_base` makes it, read off `analyzer` (fed with the
// state's bars); a contradiction in the level's own structure is an engine fault: the level then reads as
// having no material, which every caller already handles, and the message (answered) goes to the log.
// `start` is left at the window start the structure took, also when it failed.
std::optional<std::string> fill_structure(LevelState& state, std::optional<DateTime> window_from,
                                          const BarListFacts& facts, const Analyzer& analyzer,
                                          std::size_t& start) {
  auto done = detail::analyze_level_structure(state, window_from, facts, analyzer);
  start = state.window_start;
  if (done) return std::nullopt;
  clear_structure(state);
  return std::move(done.error());
}

// The chain reading, and for each input marked in `alone` the reading of that input alone.
// A level read alone is the same state read without a window start from its parent; where the parent's
// window leaves the start where it is alone, both records are one. A lent analyzer is read where its
// lender keeps it; only one built here lives in the level's state.
std::expected<LevelChainReading, std::string> read_levels(std::span<const LevelBarsView> inputs,
                                                          std::span<const bool> alone,
                                                          const PrebuiltAnalyzers* prebuilt,
                                                          const PrebuiltMacds* macds) {
  for (const LevelBarsView& input : inputs) {
    if (input.bars.empty()) return std::unexpected(std::string("a level has bars"));
  }
  LevelChainReading reading;
  reading.alone.resize(inputs.size());
  // Reserved once: a state's own analyzer is read by address while later levels are added.
  std::vector<LevelState> states;
  std::vector<std::optional<std::string>> diagnostics;
  std::vector<BarListFacts> facts;
  states.reserve(inputs.size());
  facts.reserve(inputs.size());
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    LevelState& state = states.emplace_back();
    // Bars that repeat no time are their own de-duplication: read where the caller keeps them.
    if (detail::repeats_a_time(inputs[i].bars)) {
      state.bars = dedup_bars_by_time(inputs[i].bars);
    } else {
      state.lent_bars = inputs[i].bars;
    }
    const Analyzer* analyzer = detail::lent_analyzer(state.bar_list(), prebuilt);
    if (analyzer == nullptr) {
      state.analyzer = Analyzer(Analyzer::kDefaultMinSpan);
      state.analyzer.push_bars(state.bar_list());
      analyzer = &state.analyzer;
    }
    // The analyzer holds the same bars; a lender that keeps it knows its own list without comparing it. A
    // lent MACD stays alive until this reading returns, as long as the state: it is read in place.
    if (const MacdSeries* lent = detail::lent_macd(analyzer->bars(), macds)) {
      state.lent_macd = lent;
    } else {
      state.macd = macd_of_closes(analyzer->bars());
    }
    // The facts of the level's bars, read by its structure and by its parent's comparisons of it.
    facts.push_back(detail::level_facts(state.bar_list(), *analyzer, state.macd_series()));
    const std::optional<DateTime> window_from =
        i == 0 ? std::nullopt : child_window_from(states[i - 1], state);
    std::optional<std::string> diagnostic;
    std::size_t start = 0;
    if (i < alone.size() && alone[i]) {
      diagnostic = fill_structure(state, std::nullopt, facts.back(), *analyzer, start);
      const std::span<const AnalyzerStroke> committed = analyzer->strokes();
      const bool same =
          !window_from || committed.empty() || detail::window_start_from(committed, start, *window_from) == start;
      reading.alone[i] = analysis_of(std::as_const(state), std::string(inputs[i].level), ChildView{}, diagnostic);
      if (!same) {
        clear_structure(state);
        diagnostic = fill_structure(state, window_from, facts.back(), *analyzer, start);
      }
    } else {
      diagnostic = fill_structure(state, window_from, facts.back(), *analyzer, start);
    }
    diagnostics.push_back(std::move(diagnostic));
  }

  std::vector<ChildView> children(states.size());
  for (std::size_t i = 0; i + 1 < states.size(); ++i) {
    if (states[i].strokes.empty()) {
      children[i].value = ChildView::MissingMaterial{};
    } else {
      children[i].value =
          computed_child_view(states[i], states[i + 1], std::string(inputs[i + 1].level), facts[i + 1]);
    }
  }

  reading.levels.reserve(states.size());
  for (std::size_t i = 0; i < states.size(); ++i) {
    reading.levels.push_back(analysis_of(std::move(states[i]), std::string(inputs[i].level), std::move(children[i]),
                                         std::move(diagnostics[i])));
  }
  return reading;
}

}  // namespace

namespace detail {

bool repeats_a_time(std::span<const AnalysisBar> bars) {
  // Eight neighbours at a time, their equalities gathered without a branch each: a list of thousands of
  // bars is read in one pass whether or not a time repeats.
  const auto same = [&](std::size_t i) {
    return (bars[i].dt.date().days() == bars[i - 1].dt.date().days()) &
           (bars[i].dt.nanos_of_day() == bars[i - 1].dt.nanos_of_day());
  };
  std::size_t i = 1;
  for (; i + 8 <= bars.size(); i += 8) {
    bool any = false;
    for (std::size_t k = 0; k < 8; ++k) any |= same(i + k);
    if (any) return true;
  }
  for (; i < bars.size(); ++i) {
    if (same(i)) return true;
  }
  return false;
}

const Analyzer* lent_analyzer(std::span<const AnalysisBar> bars, const PrebuiltAnalyzers* prebuilt) {
  return prebuilt != nullptr && *prebuilt ? (*prebuilt)(bars) : nullptr;
}

const MacdSeries* lent_macd(std::span<const AnalysisBar> bars, const PrebuiltMacds* macds) {
  return macds != nullptr && *macds ? (*macds)(bars) : nullptr;
}

BarListFacts level_facts(std::span<const AnalysisBar> bars, const Analyzer& analyzer, const MacdSeries& macd) {
  // A published DIF has both averages finite, and the slow one has taken in every close up to it (a
  // non-finite close leaves it non-finite for good): a last DIF published over bars the analyzer holds in
  // time order vouches for both facts of an empty list.
  const bool plain = analyzer.store().bars_in_order() && analyzer.bars().size() == bars.size() &&
                     macd.dif.size() == bars.size() && !bars.empty() && std::isfinite(macd.dif.back());
  return plain ? BarListFacts() : BarListFacts(bars);
}

MacdSeries level_macd(std::span<const AnalysisBar> bars, const PrebuiltMacds* macds) {
  const MacdSeries* lent = lent_macd(bars, macds);
  return lent != nullptr ? *lent : macd_of_closes(bars);
}

}  // namespace detail

LevelState build_level_base(std::span<const AnalysisBar> bars, const PrebuiltAnalyzers* prebuilt,
                            const PrebuiltMacds* macds) {
  LevelState level;
  level.bars = dedup_bars_by_time(bars);
  const Analyzer* lent = detail::lent_analyzer(level.bar_list(), prebuilt);
  if (lent != nullptr) {
    level.analyzer = *lent;
  } else {
    level.analyzer = Analyzer(Analyzer::kDefaultMinSpan);
    level.analyzer.push_bars(level.bar_list());
  }
  // The analyzer holds the same bars; a lender that keeps it knows its own list without comparing it.
  level.macd = detail::level_macd(lent != nullptr ? lent->bars() : std::span<const AnalysisBar>(level.bar_list()), macds);
  return level;
}

std::expected<std::vector<LevelAnalysis>, std::string> analyze_levels(std::span<const LevelInput> inputs,
                                                                      const PrebuiltAnalyzers* prebuilt,
                                                                      const PrebuiltMacds* macds) {
  std::vector<LevelBarsView> views;
  views.reserve(inputs.size());
  for (const LevelInput& input : inputs) views.push_back({input.level, input.bars});
  auto reading = read_levels(views, {}, prebuilt, macds);
  if (!reading) return std::unexpected(std::move(reading.error()));
  return std::move(reading->levels);
}

std::expected<LevelChainReading, std::string> analyze_levels_and_alone(std::span<const LevelBarsView> inputs,
                                                                        std::span<const bool> alone,
                                                                        const PrebuiltAnalyzers* prebuilt,
                                                                        const PrebuiltMacds* macds) {
  return read_levels(inputs, alone, prebuilt, macds);
}

ChildCrossing child_crossing(std::span<const AnalysisBar> parent_bars, const LevelState& child,
                             std::span<const Span> child_spans, Direction direction, DateTime point_at,
                             double point_price) {
  ChildCrossing out;
  out.point_price = point_price;
  out.point_at = point_at;
  const bool up = direction == Direction::Up;
  const auto located = finer_extreme_in_bar(parent_bars, child.bar_list(), point_at, up);
  if (!located) return out;
  out.located = true;
  out.located_price = located->price;
  out.located_at = located->dt;
  const std::span<const AnalysisBar> bars = child.bar_list();
  for (const Span& q : child_spans) {
    if (q.direction != direction || !(located->dt < q.end_at)) continue;
    const DateTime from = std::max(located->dt, q.start_at);
    const std::size_t lo = count_through(bars, from);
    const std::size_t hi = count_through(bars, q.end_at);
    if (hi <= lo) continue;
    const auto reached = extreme_of(bars.subspan(lo, hi - lo), up);
    if (reached && (up ? reached->price > located->price : reached->price < located->price)) {
      out.crossing = q.id();
      out.crossing_price = reached->price;
      out.crossing_end_at = q.end_at;
      break;
    }
  }
  return out;
}

std::optional<ChildPosition> classify_child_position(const ChildItem& item, const Boundaries& b) {
  // An absent boundary compares below every date-time (as an empty optional does).
  const std::optional<DateTime> s = item.start_at;
  const std::optional<DateTime> e = item.end_at;
  if (b.last_start && e <= b.last_start) return std::nullopt;
  ChildPosition pos;
  pos.index = item.index;
  pos.kind = item.kind;
  pos.start_at = item.start_at;
  pos.end_at = item.end_at;
  if (s < b.last_start) {
    pos.zone = kZoneCrossesLastStart;
  } else if (e <= b.last_end) {
    pos.zone = kZoneInsideLast;
  } else if (s < b.last_end) {
    pos.zone = kZoneCrossesLastEnd;
  } else if (!b.has_unfinished) {
    pos.zone = kZoneAfterLast;
  } else if (e <= b.unfinished_extreme) {
    pos.zone = kZoneInsideUnfinished;
  } else if (s < b.unfinished_extreme) {
    pos.zone = kZoneCrossesUnfinishedExtreme;
  } else {
    pos.zone = kZoneAfterExtreme;
  }
  const std::pair<const char*, const std::optional<DateTime>*> boundaries[] = {
      {"last_start", &b.last_start},
      {"last_end", &b.last_end},
      {"unfinished_extreme", &b.unfinished_extreme}};
  for (const auto& [name, at] : boundaries) {
    if (*at && item.start_at < **at && **at < item.end_at) pos.crossed.emplace_back(name);
  }
  return pos;
}

std::vector<LevelComparison> compare_level_pair(const LevelState& child,
                                                std::span<const ChildPosition> positions,
                                                std::string_view zone, Direction direction) {
  std::optional<PowerReader> reader;
  return pair_comparisons(child, positions, zone, direction, reader, nullptr);
}

}  // namespace aldergrim
