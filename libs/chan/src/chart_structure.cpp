/*
 * Assembles the chart payload of one symbol and level from its stored bars, an optional forming
 * bar and optional nest signals. Fractals, centres, strokes and MACD come from the live series
 * when the forming bar qualifies, whereas markers are read from the stored bars alone, so an
 * unfinished bar cannot create or move one. Markers from the observations, the beyond-zd points
 * and the nest signals are pooled, sorted and stripped of duplicates before they enter the
 * payload.
 */
#include "chan/chart_structure.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>
#include <vector>

#include "aldergrim/analyzer.hpp"
#include "aldergrim/centre.hpp"
#include "aldergrim/geometry.hpp"
#include "aldergrim/observe.hpp"
#include "chan/engine_input.hpp"
#include "chan/fact_levels.hpp"
#include "chan/level_chains.hpp"
#include "chan/level_texts.hpp"
#include "chan/signal_kinds.hpp"
#include "reading_memo.hpp"

namespace strovant::chan {

namespace {

using protocol::Period;
using protocol::SignalKind;

// On the one-minute level a forming bar stamped 09:30 is refused, and the chart is then built as
// if none had been given.
bool is_opening_minute(const base::DateTime& at) { return at.hour() == 9 && at.minute() == 30; }

bool forming_qualifies(const protocol::RawBar& bar, const protocol::Symbol& symbol, Period level) {
  return bar.symbol.exchange() == symbol.exchange() && bar.symbol.code() == symbol.code() && bar.period == level &&
         !(level == Period::min1 && is_opening_minute(bar.dt));
}

// The Monday of a date's ISO week: two dates share an ISO week exactly when their Mondays are equal.
int64_t iso_week_monday(const base::Date& d) { return d.days() - static_cast<int64_t>(d.iso_weekday() - 1); }

// The binary search needs bars in ascending time. Only an exact time match counts; nothing is
// moved to a neighbouring bar.
bool has_bar_at(std::span<const aldergrim::AnalysisBar> bars, const base::DateTime& at) {
  const auto it = std::lower_bound(bars.begin(), bars.end(), at,
                                   [](const aldergrim::AnalysisBar& b, const base::DateTime& t) { return b.dt < t; });
  return it != bars.end() && it->dt == at;
}

// NaN and infinite values become absent, so the MACD point keeps its time without the unusable
// number.
std::optional<double> finite(std::optional<double> v) {
  if (v && std::isfinite(*v)) return v;
  return std::nullopt;
}

}  // namespace

// Maps a moment found on another level to the first bar at or after it, provided that bar is close
// enough to cover it. On 30m, 10:12 maps to a 10:30 bar because the gap is 1080 seconds, under
// 1800; if the next bar were at 13:00 the result would be none. The bars must be in ascending
// time.
std::optional<base::DateTime> align_bar_time(std::span<const aldergrim::AnalysisBar> bars, Period level,
                                             const base::DateTime& target, double price) {
  const auto it = std::lower_bound(bars.begin(), bars.end(), target,
                                   [](const aldergrim::AnalysisBar& b, const base::DateTime& t) { return b.dt < t; });
  if (it == bars.end()) return std::nullopt;
  bool holds = false;
  switch (level) {
    case Period::week:
      holds = iso_week_monday(it->dt.date()) == iso_week_monday(target.date());
      break;
    case Period::day:
      holds = it->dt.date() == target.date();
      break;
    case Period::min30:
      holds = it->dt.seconds_since(target) < 1800;
      break;
    case Period::min5:
      holds = it->dt.seconds_since(target) < 300;
      break;
    case Period::min1:
      holds = it->dt.seconds_since(target) < 60;
      break;
  }
  if (!holds) return std::nullopt;
  // The bar must have traded at the price, or the marker would float off its candle. The negated
  // form also rejects a NaN price.
  if (!(price >= it->low && price <= it->high)) return std::nullopt;
  return it->dt;
}

protocol::ChartPayload build_chart_structure(const protocol::Symbol& symbol, Period level,
                                             std::span<const protocol::RawBar> records,
                                             const protocol::RawBar* forming, const LevelNestSignals* nest) {
  const std::vector<aldergrim::AnalysisBar> stored =
      to_analysis_bars_iter(level, protocol::price_scale_of(symbol), select_level_bars(symbol, level, records));
  return build_chart_structure(symbol, level, records, forming, nest, stored);
}

// For callers that already hold the converted bars. `stored` must come from the same symbol, level
// and records, without the forming bar, because the drawn bars are taken from `records` and the
// markers from `stored`.
protocol::ChartPayload build_chart_structure(const protocol::Symbol& symbol, Period level,
                                             std::span<const protocol::RawBar> records,
                                             const protocol::RawBar* forming, const LevelNestSignals* nest,
                                             const std::vector<aldergrim::AnalysisBar>& stored) {
  protocol::ChartPayload payload;
  payload.symbol = symbol;
  payload.period = level;
  // ETF prices are carried in thousandths and all others in hundredths; every price in the payload
  // uses this one scale.
  const uint64_t scale = protocol::symbol_is_etf(symbol) ? 1000 : 100;
  payload.price_scale = scale;
  const auto scaled = [scale](double price) { return engine_price_to_scaled(price, scale); };
  const auto point = [&](const base::DateTime& at, double price) { return protocol::PricePoint{at, scaled(price)}; };

  const bool use_forming = forming != nullptr && forming_qualifies(*forming, symbol, level);
  std::vector<const protocol::RawBar*> stored_refs = select_level_bars(symbol, level, records);
  std::vector<aldergrim::AnalysisBar> live;
  if (use_forming) live = to_analysis_bars(level, scale, select_level_bars(symbol, level, records, forming));
  // This is a reference to one of two vectors, so both have to live until the structure has been
  // read.
  const std::vector<aldergrim::AnalysisBar>& structure_bars = use_forming ? live : stored;

  // Stroke structure, from the live bars when a forming bar is used.
  const std::shared_ptr<const aldergrim::Analyzer> kept = kept_analyzer(structure_bars);
  // `kept` owns the analyzer and must stay in scope for as long as this reference and the strokes
  // taken from it are used.
  const aldergrim::Analyzer& analyzer = *kept;

  const auto& strokes = analyzer.strokes();
  const auto add_fractal = [&](const aldergrim::Fractal& f) {
    payload.fractals.push_back(
        {point(f.dt, f.price), f.is_top ? protocol::FractalKind::top : protocol::FractalKind::bottom});
  };
  if (!strokes.empty()) add_fractal(strokes.front().start_fractal);
  for (const aldergrim::Fractal& f : aldergrim::all_fractals(analyzer)) add_fractal(f);

  // An unconfirmed last stroke (too few merged bars after it) takes no part in a centre.
  std::size_t centre_strokes = strokes.size();
  // With 9 strokes and 4 pending bars, centres are built from 8 strokes; with 5 pending bars all 9
  // count. The test for zero stops the unsigned count from wrapping. The strokes drawn below come
  // from the geometry and are not shortened by this.
  if (analyzer.pending().size() <= 4 && centre_strokes > 0) --centre_strokes;
  for (const aldergrim::Centre& c : aldergrim::build_centres(strokes, centre_strokes)) {
    if (!aldergrim::centre_is_valid(strokes, c)) continue;
    payload.centres.push_back({c.start_at, c.end_at, scaled(c.zd), scaled(c.zg), scaled(c.dd), scaled(c.gg)});
  }

  const std::shared_ptr<const aldergrim::StructureGeometry> shared_geometry = kept_geometry(kept);
  const aldergrim::StructureGeometry& geometry = *shared_geometry;
  for (const aldergrim::StrokeGeometry& s : geometry.strokes) {
    payload.strokes.push_back({point(s.start_at, s.start_price), point(s.end_at, s.end_price)});
  }
  const aldergrim::StrokeStatus& status = geometry.status;
  // The last end's price is optional in its own right, so it is tested before use. An extension
  // and a reverse move exclude each other, and any other kind draws neither.
  if (status.availability == "available" && status.last_end && status.last_end->price && status.forward && status.kind) {
    const protocol::Stroke move{point(status.last_end->dt, *status.last_end->price),
                                point(status.forward->dt, status.forward->price)};
    if (*status.kind == "extension") {
      payload.extending = move;
    } else if (*status.kind == "reverse") {
      payload.unfinished = move;
    }
  }
  payload.macd.reserve(geometry.macd.points.size());
  for (const aldergrim::MacdPoint& m : geometry.macd.points) {
    payload.macd.push_back({m.dt, finite(m.dif), finite(m.dea), finite(m.hist)});
  }

  // Markers, from the stored bars only.
  std::vector<protocol::ChartMarker> markers;
  // The replay is dated by the last stored bar, and calling `back()` on an empty vector would be
  // undefined.
  if (!stored.empty()) {
    for (const aldergrim::Observation& o : observe_level_bars(stored, stored.back().dt)) {
      if (o.broken || o.reverse_beyond) continue;
      markers.push_back({point(o.last.end_at, o.last.low), stage_signal_kind(o.kind)});
    }
  }
  // The list is kept whole because the sell marker's kind is also decided from it, including
  // points that have no bar of their own here.
  const std::vector<BeyondZdPoint> beyond_zd = collect_beyond_zd_points(stored, level);
  for (const BeyondZdPoint& p : beyond_zd) {
    if (has_bar_at(stored, p.at)) markers.push_back({point(p.at, p.price), SignalKind::s3});
  }
  if (nest != nullptr) {
    // A third buy is drawn only at stage 4, a first buy already from stage 3 and never on the
    // one-minute level. Both are moved onto a covering bar and left out when none fits.
    if (nest->third_buy && nest->third_buy->stage == 4) {
      if (const auto at = align_bar_time(stored, level, nest->third_buy->at, nest->third_buy->anchor_price)) {
        markers.push_back({point(*at, nest->third_buy->anchor_price), SignalKind::b3});
      }
    }
    if (level != Period::min1 && nest->first_buy && nest->first_buy->stage >= 3) {
      if (const auto at = align_bar_time(stored, level, nest->first_buy->at, nest->first_buy->anchor_price)) {
        markers.push_back({point(*at, nest->first_buy->anchor_price), SignalKind::b1});
      }
    }
    // Unlike the buys, a sell is not aligned: it needs a stored bar at exactly its own time.
    if (nest->sell && sell_candidate_admitted(*nest->sell) && has_bar_at(stored, nest->sell->at)) {
      markers.push_back({point(nest->sell->at, nest->sell->anchor_price), sell_candidate_kind(*nest->sell, beyond_zd)});
    }
  }
  // Ordering by time and then kind puts duplicates side by side, which the loop below relies on.
  // Stability keeps the insertion order among equals, so when an observation and the nest both
  // give a third buy on one bar, the observation's price survives.
  std::stable_sort(markers.begin(), markers.end(), [](const protocol::ChartMarker& a, const protocol::ChartMarker& b) {
    if (a.point.at != b.point.at) return a.point.at < b.point.at;
    return a.kind < b.kind;
  });
  for (const protocol::ChartMarker& m : markers) {
    if (!payload.markers.empty() && payload.markers.back().point.at == m.point.at && payload.markers.back().kind == m.kind) {
      continue;
    }
    payload.markers.push_back(m);
  }

  payload.bars.reserve(stored_refs.size() + (use_forming ? 1 : 0));
  // `stored_refs` is moved from here, so the reservation above has to read its size first.
  chart_bar_feed feed(level, std::move(stored_refs), use_forming ? forming : nullptr);
  while (auto bar = feed.next()) payload.bars.push_back(std::move(*bar));
  // The forming bar is also handed over separately, in addition to going through the feed.
  if (use_forming) payload.forming = *forming;
  return payload;
}

}  // namespace strovant::chan
