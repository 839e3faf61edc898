/*
 * Turns a symbol's raw daily bars, dividend records, stored factors and a vendor's adjusted series
 * into cumulative adjustment factors. Each ex-date becomes a step, the raw close before it divided
 * by the reference price after it, and the steps are multiplied in date order. Stored steps enter
 * the shared StepMap first, then those computed from dividend records, then those the comparison
 * with the adjusted series finds, so a later source can overwrite an earlier one. The comparison
 * walks from the newest day back, holding a relation adj = raw * scale + offset and refitting it
 * where a pair drifts away.
 */
#include "market/adjustment.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "float_text.hpp"
#include "protocol/symbol.hpp"

namespace strovant::market {
namespace {

using base::Date;
using protocol::Period;
using protocol::RawBar;
using store::AdjFactor;
using store::DividendRow;

// Thresholds in scaled units (cents, or tenths of a cent for funds).
constexpr double kExDateJump = 1.6;          // a drift this large is an ex-date even without a record
constexpr double kRecordedExDateJump = 0.6;  // enough when an event is recorded in between
constexpr double kKeepRecordedStep = 1.5;    // a recorded step agreeing this well is kept
// Residuals are the worst error of a single price, not an average, so one high or low that is off
// is enough to end a window.
constexpr double kSameFitResidual = 1.25;
constexpr double kFreeFitResidual = 1.35;
// A window whose raw prices spread less than this says little about the scale, so its offset must
// also lie near the newer segment's.
constexpr double kSameScaleRange = 15;
constexpr double kFreeFitRange = 20;
// With a raw close of 1000 the offset may differ from the newer segment's by up to 150.
constexpr double kOffsetShare = 0.15;
constexpr double kMinVariance = 1e-9;
constexpr double kUnitStep = 1e-12;
constexpr double kMinScale = 1e-6;
// Each window is evaluated from scratch as it grows, so this also bounds the cost of a fit.
constexpr size_t kMaxWindow = 60;

std::unexpected<MarketError> fail(std::string detail) {
  return std::unexpected(MarketError::payload(kFeedAdjustment, std::move(detail)));
}

bool positive_finite(double v) { return std::isfinite(v) && v > 0; }

// The strict date order also rejects two bars of one day. An empty span passes, which lets the
// caller go without an adjusted series.
bool is_ordered_daily(std::span<const RawBar> bars, const protocol::Symbol& symbol) {
  for (size_t i = 0; i < bars.size(); ++i) {
    if (bars[i].period != Period::day || bars[i].symbol != symbol) return false;
    if (i > 0 && bars[i].dt.date() <= bars[i - 1].dt.date()) return false;
  }
  return true;
}

// The four prices of a pair in the fixed order open, close, high, low.
struct Prices {
  double raw[4];
  double adj[4];
};
Prices prices_of(const PricePair& p) {
  return {{p.raw_open, p.raw_close, p.raw_high, p.raw_low}, {p.adj_open, p.adj_close, p.adj_high, p.adj_low}};
}

// The largest miss among the four prices when the relation is applied: raw 1000 with scale 1 and
// offset -50 gives 950, which misses an adjusted 948 by 2.
double pair_residual(const PricePair& p, SegmentRelation r) {
  const Prices x = prices_of(p);
  double worst = 0;
  for (int k = 0; k < 4; ++k) worst = std::max(worst, std::fabs(x.raw[k] * r.scale + r.offset - x.adj[k]));
  return worst;
}

double window_residual(std::span<const PricePair> w, SegmentRelation r) {
  double worst = 0;
  for (const PricePair& p : w) worst = std::max(worst, pair_residual(p, r));
  return worst;
}

// With the scale held fixed, the mean of adj - scale * raw is the least-squares offset. The window
// must not be empty, since its size is the divisor.
double mean_offset(std::span<const PricePair> w, double scale) {
  double sum = 0;
  for (const PricePair& p : w) {
    const Prices x = prices_of(p);
    for (int k = 0; k < 4; ++k) sum += x.adj[k] - scale * x.raw[k];
  }
  return sum / static_cast<double>(w.size() * 4);
}

// Largest minus smallest raw price, and whether the smallest is finite.
struct RawRange {
  double range;
  bool finite_min;
};
RawRange raw_range(std::span<const PricePair> w) {
  double lo = INFINITY;
  double hi = -INFINITY;
  for (const PricePair& p : w) {
    const Prices x = prices_of(p);
    for (int k = 0; k < 4; ++k) {
      lo = std::min(lo, x.raw[k]);
      hi = std::max(hi, x.raw[k]);
    }
  }
  return {hi - lo, std::isfinite(lo)};
}

// Fits adj against raw over the four prices of each pair, so even a single pair can give a slope
// when its prices differ. The means are taken first so that the second pass sums deviations and
// not full products.
std::optional<SegmentRelation> least_squares(std::span<const PricePair> w) {
  const double n = static_cast<double>(w.size() * 4);
  double sum_x = 0;
  double sum_y = 0;
  for (const PricePair& p : w) {
    const Prices x = prices_of(p);
    for (int k = 0; k < 4; ++k) {
      sum_x += x.raw[k];
      sum_y += x.adj[k];
    }
  }
  const double mean_x = sum_x / n;
  const double mean_y = sum_y / n;
  double sxy = 0;
  double sxx = 0;
  for (const PricePair& p : w) {
    const Prices x = prices_of(p);
    for (int k = 0; k < 4; ++k) {
      const double dx = x.raw[k] - mean_x;
      const double dy = x.adj[k] - mean_y;
      sxy += dx * dy;
      sxx += dx * dx;
    }
  }
  // When the raw prices are equal, as on a flat day, no slope is defined and the division below
  // would be by zero.
  if (sxx < kMinVariance) return std::nullopt;
  const double slope = sxy / sxx;
  return SegmentRelation{slope, mean_y - slope * mean_x};
}

// The window of the last `size` pairs (the window ends at the segment's last pair).
std::span<const PricePair> window(std::span<const PricePair> pairs, size_t size) {
  return pairs.subspan(pairs.size() - size);
}

// Grows a window from `first_size` pairs towards older ones while `passes` holds; the size of the last
// window that passed, or 0 when the first one fails.
template <typename Test>
size_t grow_window(std::span<const PricePair> pairs, size_t first_size, Test passes) {
  const size_t limit = std::min(pairs.size(), kMaxWindow);
  size_t kept = 0;
  // Growth stops at the first failure even if a larger window would pass again, which keeps pairs
  // from beyond an older ex-date out of the fit. Fewer pairs than `first_size` give 0.
  for (size_t size = first_size; size <= limit; ++size) {
    if (!passes(window(pairs, size))) break;
    kept = size;
  }
  return kept;
}

PricePair pair_of(const RawBar& raw, const RawBar& adj) {
  auto d = [](int64_t v) { return static_cast<double>(v); };
  // The initialiser is positional: the date, then open, close, high and low of the raw bar, then
  // the same four of the adjusted one.
  return {raw.dt.date(),        d(raw.open_scaled),  d(raw.close_scaled), d(raw.high_scaled),
          d(raw.low_scaled),    d(adj.open_scaled),  d(adj.close_scaled), d(adj.high_scaled),
          d(adj.low_scaled)};
}

// The newest recorded event with after < ex_date <= through.
const DividendRow* newest_event_between(std::span<const DividendRow> rows, Date after, Date through) {
  for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
    if (it->ex_date > after && it->ex_date <= through) return &*it;
  }
  return nullptr;
}

// Records the step at an ex-date found by the comparison: `close` is the raw close before it and
// `reference` the same price as the newer segment sees it.
std::expected<void, MarketError> set_detected_step(StepMap& steps, Date ex_date, double close,
                                                   double reference) {
  if (!(close > 0) || !positive_finite(reference)) {
    return fail(fmt::format("invalid qfq ex-right reference on {}", ex_date.to_string()));
  }
  // Dividing the close by the recorded step gives the reference that the record implies. For a
  // close of 1000 and a step of 1000/950 that is 950; a detected 951 is within the tolerance and
  // keeps the recorded step, while 940 replaces it.
  if (const auto it = steps.find(ex_date); it != steps.end() && std::fabs(close / it->second - reference) <= kKeepRecordedStep) {
    return {};
  }
  steps[ex_date] = close / reference;
  return {};
}

std::optional<double> bonus_of(const DividendRow* row) {
  if (row == nullptr) return std::nullopt;
  return row->bonus_shares_per_ten;
}

}  // namespace

// Tries the most constrained relation first and the loosest last, and the first acceptable one
// wins. `pairs` runs from old to new and must not be empty, because its last pair, the one next to
// the ex-date, belongs to each window tried.
SegmentRelation fit_segment_relation(std::span<const PricePair> pairs, SegmentRelation newer,
                                     std::optional<double> bonus_shares) {
  const double x = newer.scale;
  const double b = newer.offset;
  const PricePair& a = pairs.back();
  const double offset_tolerance = kOffsetShare * a.raw_close;

  // Same scale, shifted: the usual case of a cash dividend.
  if (!(bonus_shares && *bonus_shares != 0)) {
    // The offset is recomputed for each window size, so the test asks whether one shift can
    // explain the whole window.
    const size_t kept = grow_window(pairs, 1, [&](std::span<const PricePair> w) {
      return window_residual(w, {x, mean_offset(w, x)}) <= kSameFitResidual;
    });
    if (kept > 0) {
      const auto w = window(pairs, kept);
      const double o = mean_offset(w, x);
      const RawRange range = raw_range(w);
      if ((range.range >= kSameScaleRange && range.finite_min) || std::fabs(o - b) <= offset_tolerance) {
        return {x, o};
      }
    }
  }

  // Bonus shares divide the scale.
  if (bonus_shares && *bonus_shares > 0) {
    // Three bonus shares per ten turn a scale of 1 into 1 / 1.3, about 0.769. Cash paid on the
    // same date is absorbed by the offset.
    const double s2 = x / (1 + *bonus_shares / 10);
    const size_t kept = grow_window(pairs, 1, [&](std::span<const PricePair> w) {
      return window_residual(w, {s2, mean_offset(w, s2)}) <= kSameFitResidual;
    });
    if (kept > 0) return {s2, mean_offset(window(pairs, kept), s2)};
  }

  // Free least-squares fit.
  auto fit_passes = [](std::span<const PricePair> w) {
    const auto fit = least_squares(w);
    // A scale of zero or less is refused because the caller later divides by it to recover a
    // price.
    return fit && fit->scale > 0 && window_residual(w, *fit) <= kFreeFitResidual;
  };
  size_t kept = grow_window(pairs, 1, fit_passes);
  // A newest pair with four equal prices has no slope of its own, but may get one together with
  // the pair before it.
  if (kept == 0 && pairs.size() >= 2) kept = grow_window(pairs, 2, fit_passes);
  if (kept > 0) {
    const auto w = window(pairs, kept);
    const RawRange range = raw_range(w);
    // Over a short range small errors tilt the line: an error of 1 at one end of a range of 20
    // moves the slope by about 0.05.
    if (range.range >= kFreeFitRange && range.finite_min) {
      // The fit has a value here, since `fit_passes` required one for this same window.
      const SegmentRelation fit = *least_squares(w);
      const double o = mean_offset(w, x);
      // If the newer scale explains the window as well, it is preferred to the free slope, so that
      // noise does not change the scale from segment to segment.
      if (window_residual(w, {x, o}) <= kSameFitResidual && std::fabs(o - b) <= offset_tolerance) return {x, o};
      return fit;
    }
  }

  // One pair alone.
  const double s = std::max((a.adj_close - b) / a.raw_close, kMinScale);
  if (pair_residual(a, {s, b}) <= kFreeFitResidual) return {s, b};
  // The last resort is a plain ratio of the closes, taken without a residual test.
  return {std::max(a.adj_close / a.raw_close, kMinScale), 0};
}

// Adds its steps to `steps` in place, so a failure can leave some already written. Both daily
// series must ascend by date, since the overlap is taken from the first and last adjusted bars.
std::expected<void, MarketError> factors_from_qfq_series(std::span<const RawBar> raw_daily,
                                                         std::span<const RawBar> qfq_daily,
                                                         std::span<const DividendRow> dividends,
                                                         std::optional<Date> trade_date, StepMap& steps) {
  if (qfq_daily.empty()) return {};
  std::unordered_map<int64_t, const RawBar*> adjusted_by_day;
  adjusted_by_day.reserve(qfq_daily.size());
  for (const RawBar& bar : qfq_daily) adjusted_by_day[bar.dt.date().days()] = &bar;
  const Date first = qfq_daily.front().dt.date();
  const Date last = qfq_daily.back().dt.date();

  std::vector<PricePair> pairs;
  for (const RawBar& raw : raw_daily) {
    const Date date = raw.dt.date();
    // Raw days outside the adjusted range are skipped, but a raw day inside it without an adjusted
    // bar is an error, as a gap could hide an ex-date.
    if (date < first || date > last) continue;
    const auto it = adjusted_by_day.find(date.days());
    if (it == adjusted_by_day.end()) return fail(fmt::format("missing qfqday bar on {}", date.to_string()));
    pairs.push_back(pair_of(raw, *it->second));
  }
  if (pairs.empty()) return {};

  // The newest segment: normally the vendor's series is the raw one; an ex-date after the last fetched
  // day (today's ex-right, seen before today's bar is cached) shows as a drift of the newest pair.
  const PricePair& newest = pairs.back();
  SegmentRelation relation{1, 0};
  if (trade_date && newest.date < *trade_date) {
    const DividendRow* event = newest_event_between(dividends, newest.date, *trade_date);
    const double jump = pair_residual(newest, {1, 0});
    // A jump of 1.0 counts only if an event is recorded, while 2.0 counts without one and is then
    // dated to the trade date.
    if (jump > kExDateJump || (jump > kRecordedExDateJump && event != nullptr)) {
      const Date ex_date = event != nullptr ? event->ex_date : *trade_date;
      const double close = newest.raw_close;
      const double reference = newest.adj_close;
      if (!positive_finite(reference) || !(close > 0)) {
        return fail(fmt::format("invalid qfq ex-right reference on {}", ex_date.to_string()));
      }
      if (auto set = set_detected_step(steps, ex_date, close, reference); !set) return set;
      relation = fit_segment_relation(pairs, {1, 0}, bonus_of(event));
    }
  } else {
    // Here no later trade date can explain a difference, so the relation is fitted without adding
    // a step.
    const bool identical = newest.raw_open == newest.adj_open && newest.raw_close == newest.adj_close &&
                           newest.raw_high == newest.adj_high && newest.raw_low == newest.adj_low;
    if (!identical) relation = fit_segment_relation(pairs, {1, 0}, std::nullopt);
  }

  // The index stops at 1 because it is unsigned and `i - 1` is read; a single pair skips the loop.
  // `relation` describes the segment of pair `i`, and the older pair is tested against it.
  for (size_t i = pairs.size() - 1; i >= 1; --i) {
    const PricePair& newer = pairs[i];
    const PricePair& older = pairs[i - 1];
    // The range includes the newer date but not the older one, so an ex-date on a day without a
    // bar is still found.
    const DividendRow* event = newest_event_between(dividends, older.date, newer.date);
    const double drift = pair_residual(older, relation);
    std::optional<Date> ex_date;
    if (drift > kExDateJump) {
      ex_date = event != nullptr ? event->ex_date : newer.date;
    } else if (drift > kRecordedExDateJump && event != nullptr) {
      ex_date = event->ex_date;
    }
    if (!ex_date) continue;
    // Inverts the newer relation to express the older adjusted close as a raw price of the newer
    // segment. With scale 1 and offset -50, an adjusted 900 becomes 950, and a raw close of 1000
    // gives the step 1000/950.
    const double reference = (older.adj_close - relation.offset) / relation.scale;
    if (auto set = set_detected_step(steps, *ex_date, older.raw_close, reference); !set) return set;
    // The refit must follow the reference, which needs the newer relation. Dropping pair `i` and
    // those after it makes the older pair the newest of its segment.
    relation = fit_segment_relation(std::span(pairs).first(i), relation, bonus_of(event));
  }
  return {};
}

// Fails as a whole on inconsistent input. Otherwise the result starts with factor 1 on the first
// raw date, and each later row holds the product of the steps up to its date.
std::expected<std::vector<AdjFactor>, MarketError> build_adjustment_factors(
    std::span<const RawBar> raw_daily, std::span<const DividendRow> dividends, std::span<const RawBar> qfq_daily,
    std::optional<Date> trade_date, std::span<const AdjFactor> stored) {
  if (raw_daily.empty()) return std::vector<AdjFactor>{};
  const protocol::Symbol symbol = raw_daily.front().symbol;
  if (!is_ordered_daily(raw_daily, symbol) || !is_ordered_daily(qfq_daily, symbol)) {
    return fail("expected one ordered daily series");
  }
  for (size_t i = 0; i < stored.size(); ++i) {
    if (stored[i].symbol != symbol || !positive_finite(stored[i].adj_factor) ||
        (i > 0 && stored[i].trade_date <= stored[i - 1].trade_date)) {
      return fail("expected ordered factors for one symbol");
    }
  }
  for (const DividendRow& row : dividends) {
    if (row.symbol != symbol) return fail("expected one ordered daily series");
  }
  const Date first_raw = raw_daily.front().dt.date();
  const double price_scale = protocol::symbol_is_etf(symbol) ? 1000.0 : 100.0;

  StepMap steps;
  // Steps older than the vendor's adjusted series can no longer be read from it; keep the stored ones.
  if (!qfq_daily.empty()) {
    const Date first_qfq = qfq_daily.front().dt.date();
    for (size_t i = 1; i < stored.size(); ++i) {
      const Date d2 = stored[i].trade_date;
      // Stored factors are cumulative, so the step is the ratio of neighbours: 1.2 followed by 1.5
      // gives 1.25.
      if (first_raw < d2 && d2 <= first_qfq) steps[d2] = stored[i].adj_factor / stored[i - 1].adj_factor;
    }
  }

  std::vector<DividendRow> events;
  for (const DividendRow& row : dividends) {
    // An event on or before the first raw date has no earlier close to compute a step from.
    if (row.ex_date > first_raw) events.push_back(row);
  }
  // Sorting puts equal dates side by side for the duplicate check and gives the comparison the
  // order its backward search needs.
  std::stable_sort(events.begin(), events.end(),
                   [](const DividendRow& a, const DividendRow& b) { return a.ex_date < b.ex_date; });
  for (size_t i = 1; i < events.size(); ++i) {
    if (events[i].ex_date == events[i - 1].ex_date) {
      return fail(fmt::format("duplicate ex-date {}", events[i].ex_date.to_string()));
    }
  }

  for (const DividendRow& row : events) {
    const auto before = std::lower_bound(raw_daily.begin(), raw_daily.end(), row.ex_date,
                                         [](const RawBar& bar, Date d) { return bar.dt.date() < d; });
    // ex_date is after the first raw date, so some bar precedes it.
    const double previous_close = static_cast<double>(std::prev(before)->close_scaled) / price_scale;
    const auto cash = parse_float_text(row.cash_yuan_per_ten);
    if (!cash) return fail(fmt::format("invalid cash dividend on {}", row.ex_date.to_string()));
    const double bonus = row.bonus_shares_per_ten;
    if (bonus < 0 || *cash < 0) return fail(fmt::format("invalid ex-right reference on {}", row.ex_date.to_string()));
    // Ten yuan before, 5 yuan cash and 3 bonus shares per ten give (10 - 0.5) / 1.3, about 7.31,
    // and a step of about 1.368. Cash worth the whole close or more leaves no positive reference
    // and fails below.
    const double reference = (previous_close - *cash / 10) / (1 + bonus / 10);
    if (!positive_finite(reference)) {
      return fail(fmt::format("invalid ex-right reference on {}", row.ex_date.to_string()));
    }
    // A record with neither cash nor bonus writes nothing, so a stored step on that date stays.
    if (*cash > 0 || bonus > 0) steps[row.ex_date] = previous_close / reference;
  }

  if (!qfq_daily.empty()) {
    if (auto compared = factors_from_qfq_series(raw_daily, qfq_daily, events, trade_date, steps); !compared) {
      return std::unexpected(std::move(compared.error()));
    }
  }

  std::vector<AdjFactor> factors{{symbol, first_raw, 1.0}};
  double product = 1.0;
  for (const auto& [date, ratio] : steps) {
    if (!positive_finite(ratio)) return fail(fmt::format("invalid step factor on {}", date.to_string()));
    // A step of practically 1 adds no row, since the factor before it stays in force.
    if (std::fabs(ratio - 1) <= kUnitStep) continue;
    product = product * ratio;
    if (!positive_finite(product)) return fail(fmt::format("factor overflow on {}", date.to_string()));
    factors.push_back({symbol, date, product});
  }
  return factors;
}

}  // namespace strovant::market
