/*
 * Looks for at most one buy-point finding per call on one level, giving its stage and, where one
 * is known, the scaled price that defends it. Evidence is tried from most to least settled: a
 * second, quasi-second or third buy takes a recorded observation first and falls back to the last
 * centre's departed position, with the third buy trying the level chain in between. The first buy
 * rests on the chain alone, and the upward leave on the stroke status, strokes and centres. The
 * functions only read the prepared inputs and keep no state between calls.
 */
#include "chan/buy_points.hpp"

#include <algorithm>
#include <cmath>

#include "chan/fact_levels.hpp"

namespace strovant::chan {
namespace {

using store::FeatureStage;

// A zero or negative price counts as unknown, so the callers skip their price test instead of
// dropping every finding as undercut.
std::optional<int64_t> known_current(const LevelScanInputs& in) {
  if (in.current_scaled && *in.current_scaled > 0) return in.current_scaled;
  return std::nullopt;
}

// Anchors are scaled before they meet the current price, which is a scaled integer; tests against
// the reference price stay in unscaled doubles.
int64_t scaled(const LevelScanInputs& in, double price) { return engine_price_to_scaled(price, in.price_scale); }

// An empty list passes, so a caller that needs at least one stroke has to test for that itself.
bool finished_strokes_only(const std::vector<aldergrim::SpanId>& spans) {
  return std::all_of(spans.begin(), spans.end(),
                     [](const aldergrim::SpanId& s) { return s.kind == aldergrim::SpanKind::Stroke; });
}

// The newest unbroken observation of `kind` whose retest low is not above a known current price.
std::optional<BuyPointFinding> from_observations(const LevelScanInputs& in, aldergrim::StageKind kind) {
  const auto current = known_current(in);
  for (auto it = in.observations.rbegin(); it != in.observations.rend(); ++it) {
    if (it->kind != kind || it->broken) continue;
    const int64_t anchor = scaled(in, it->last.low);
    // An anchor above the price skips only this observation, because an older one may still hold.
    // With a newest low of 10.50, an older low of 10.20 and a price of 10.30, the older one is
    // returned. An anchor equal to the price holds.
    if (current && anchor > *current) continue;
    return BuyPointFinding{.stage = FeatureStage::confirmed, .defense_price_scaled = anchor, .label = {}};
  }
  return std::nullopt;
}

std::optional<aldergrim::SignalSet> chain_signals(const LevelScanInputs& in) {
  const LevelChain& chain = level_chain_of(in.level);
  // A level with no chain has nothing to analyse and yields no signals.
  if (chain.count == 0) return std::nullopt;
  return analyze_level_chain(in.symbol, chain.periods(), in.records);
}

struct LatestPosition {
  const aldergrim::LevelCentre* centre = nullptr;
  const aldergrim::DepartedPosition* departed = nullptr;
};

// Both pointers refer into the analysis held by the inputs. A non-null departed position implies
// that the centre and the analysis exist, which is why callers test only that pointer before using
// all three.
LatestPosition latest_departed(const LevelScanInputs& in) {
  if (!in.analysis || in.analysis->centres.empty()) return {};
  const aldergrim::LevelCentre& centre = in.analysis->centres.back();
  return {&centre, centre.position.departed()};
}

// The pullback of an upward departure that the engine has not yet listed as a span of its own: the move
// after the extreme that directly follows the departure (the departure is the last stroke with nothing
// forming after it, or the forming move itself) and falls back toward the core. Its low so far is what a
// third buy in the making is defended by.
std::optional<aldergrim::ExtremePoint> forming_pullback_low(const aldergrim::LevelAnalysis& analysis,
                                                            const aldergrim::DepartedPosition& position) {
  const auto& after = analysis.after_extreme;
  if (!after || after->direction != aldergrim::Direction::Down || !after->extreme_at) return std::nullopt;
  const aldergrim::SpanId& departure = position.departure;
  // The departure must be the newest move, or the fall after the extreme would belong to something
  // else. With 7 strokes and no unfinished move, only a departure at index 6 qualifies, since 6 +
  // 1 equals 7.
  const bool follows = departure.kind == aldergrim::SpanKind::Unfinished ||
                       (departure.kind == aldergrim::SpanKind::Stroke && !analysis.unfinished &&
                        departure.index + 1 == analysis.strokes.size());
  if (!follows) return std::nullopt;
  return aldergrim::ExtremePoint{.price = after->end_price, .dt = *after->extreme_at};
}

}  // namespace

// Only the newest fractal is looked at, so a top formed after the bottom makes this false again.
// The bottom must be confirmed and strictly later than `t`; one at `t` itself does not count.
bool bottom_fractal_after(const aldergrim::LevelAnalysis& analysis, const base::DateTime& t) {
  if (analysis.fractals.empty()) return false;
  const aldergrim::LevelFractal& last = analysis.fractals.back();
  return !last.is_top && last.confirmed_at.has_value() && last.at > t;
}

std::optional<BuyPointFinding> first_buy_point(const LevelScanInputs& in) {
  const auto set = chain_signals(in);
  if (!set || !set->first_buy) return std::nullopt;
  const aldergrim::FirstBuySignal& reference = *set->first_buy;
  const int64_t anchor = scaled(in, reference.low.price);
  // A price under the low voids the signal, while a price equal to it keeps it.
  if (const auto current = known_current(in); current && *current < anchor) return std::nullopt;
  // Only state 4 is confirmed; states 1 to 3 read as ready and state 0 as watch.
  const FeatureStage stage = reference.state == 4   ? FeatureStage::confirmed
                             : reference.state >= 1 ? FeatureStage::retest_ready
                                                    : FeatureStage::retest_watch;
  // One descending centre gives the consolidation label and two or more give the trend label. The
  // other classes in these functions leave the label empty.
  return BuyPointFinding{.stage = stage,
                         .defense_price_scaled = anchor,
                         .label = reference.descending_centres >= 2 ? "一买(趋势背驰)" : "一买(盘整背驰)"};
}

// Without an observation, the buy may still be in the making: the last centre was left on its zd
// side to a new extreme, a pullback followed, and finished strokes came after that. Any missing
// piece means no finding, and such a finding is never staged as confirmed.
std::optional<BuyPointFinding> stage_buy_point(const LevelScanInputs& in, aldergrim::StageKind kind) {
  if (auto found = from_observations(in, kind)) return found;

  const auto [centre, p] = latest_departed(in);
  if (p == nullptr || p->side != "zd" || p->new_extreme != 1 || !p->departure_extreme || !p->pullback ||
      !p->pullback_extreme || !p->later || p->later->empty() || !finished_strokes_only(*p->later)) {
    return std::nullopt;
  }
  const auto ratio = find_level_comparison(*in.analysis, p->departure, centre->entry);
  // The departure must measure strictly below the centre's entry: 0.8 passes and 1.0 does not. The
  // negated form also rejects a NaN ratio.
  if (!ratio || !(*ratio < 1.0)) return std::nullopt;

  double candidate = p->departure_extreme->price;
  if (kind == aldergrim::StageKind::QuasiSecondBuy) {
    if (!(centre->zd > p->pullback_extreme->price)) return std::nullopt;
    candidate = centre->zd;
  }
  if (in.reference_price && candidate > *in.reference_price) return std::nullopt;
  const FeatureStage stage = bottom_fractal_after(*in.analysis, p->pullback_extreme->dt) ? FeatureStage::retest_ready
                                                                                         : FeatureStage::retest_watch;
  return BuyPointFinding{.stage = stage, .defense_price_scaled = scaled(in, candidate), .label = {}};
}

std::optional<BuyPointFinding> third_buy_point(const LevelScanInputs& in) {
  if (auto found = from_observations(in, aldergrim::StageKind::ThirdBuy)) return found;

  if (const auto set = chain_signals(in); set && set->third_buy) {
    const aldergrim::ThirdBuySignal& nest = *set->third_buy;
    double candidate = nest.low.price;
    FeatureStage stage = FeatureStage::confirmed;
    // States 0 and 1 are defended by the core's top, later ones by the signal's own low. With zg
    // 12.00 and a low of 12.35, state 1 defends 12.00 as watch, state 2 defends 12.35 as ready,
    // and state 4 defends 12.35 as confirmed.
    if (nest.state <= 1) {
      candidate = nest.zg;
      stage = FeatureStage::retest_watch;
    } else if (nest.state <= 3) {
      stage = FeatureStage::retest_ready;
    }
    const int64_t anchor = scaled(in, candidate);
    const auto current = known_current(in);
    // A chain signal undercut by the price does not end the search; control falls through to the
    // departed position below.
    if (!current || *current >= anchor) {
      return BuyPointFinding{.stage = stage, .defense_price_scaled = anchor, .label = {}};
    }
  }

  const auto [centre, p] = latest_departed(in);
  // Unlike the second-buy check, this accepts a position with no later strokes, but any that are
  // listed must be finished.
  if (p == nullptr || p->side != "zg" || (p->later && !finished_strokes_only(*p->later))) return std::nullopt;
  const double zg = centre->zg;
  const auto& reference = in.reference_price;
  double candidate = zg;
  FeatureStage stage = FeatureStage::retest_ready;
  if (p->pullback) {
    // A listed pullback span: its low must have stayed strictly above the core.
    const std::optional<double> extreme =
        p->pullback_extreme ? std::optional<double>(p->pullback_extreme->price) : std::nullopt;
    if (p->pullback_relation != "beyond") return std::nullopt;
    // Without a pullback extreme the reference price stands in for it in the test against zg, and
    // the defence stays at zg. With neither, nothing can be judged.
    if (!extreme && !reference) return std::nullopt;
    if (extreme ? zg > *extreme : zg > *reference) return std::nullopt;
    if (reference && zg > *reference) return std::nullopt;
    // A NaN extreme gets past the comparisons above, and fmax then falls back to zg.
    if (extreme) candidate = std::fmax(*extreme, zg);
  } else {
    // No pullback span yet: the pullback still forming after the departure's extreme, when there is one.
    const auto forming = forming_pullback_low(*in.analysis, *p);
    const std::optional<double> extreme = forming ? std::optional<double>(forming->price) : std::nullopt;
    // A forming pullback is required here; a reference price above zg is not enough by itself.
    if (!extreme || zg > *extreme) return std::nullopt;
    if (reference && zg > *reference) return std::nullopt;
    candidate = std::fmax(*extreme, zg);
    // A confirmed bottom after the departure's extreme lifts the stage from watch to ready. A
    // listed pullback is ready without this test.
    stage = p->departure_extreme && bottom_fractal_after(*in.analysis, p->departure_extreme->dt)
                ? FeatureStage::retest_ready
                : FeatureStage::retest_watch;
  }
  return BuyPointFinding{.stage = stage, .defense_price_scaled = scaled(in, candidate), .label = {}};
}

std::optional<BuyPointFinding> up_leave_point(const LevelScanInputs& in) {
  const bool available = in.status.availability == "available";
  const std::optional<double> last_end = in.status.last_end ? in.status.last_end->price : std::nullopt;
  const std::optional<double> forward =
      in.status.forward ? std::optional<double>(in.status.forward->price) : std::nullopt;
  const bool rising_forward = available && last_end && forward && *forward > *last_end;
  // An available status decides alone: if its forward move is not rising there is no finding, even
  // when the last stroke rose. The last stroke is consulted only when the status is unavailable.
  const bool rising = available ? rising_forward
                                : !in.strokes.empty() && in.strokes.back().end_price > in.strokes.back().start_price;
  if (!rising) return std::nullopt;

  if (!in.centres.empty()) {
    double compared = 0;
    if (in.reference_price) {
      compared = *in.reference_price;
    } else if (rising_forward) {
      compared = *forward;
    } else {
      // Reaching this branch means the rise was read from the last stroke, so the list cannot be
      // empty.
      compared = in.strokes.back().end_price;
    }
    const double zg = in.centres.back().zg;
    // The compared price must be strictly above the last centre's zg, which then becomes the
    // defence.
    if (zg >= compared) return std::nullopt;
    return BuyPointFinding{.stage = FeatureStage::confirmed, .defense_price_scaled = scaled(in, zg), .label = {}};
  }
  // With no centre to lean on, the lower end of the last stroke defends: a stroke from 9.80 to
  // 10.60 gives 9.80. With no stroke either, the rise came from the status, so its last end is
  // present.
  std::optional<int64_t> defense;
  if (!in.strokes.empty()) {
    // fmin drops a NaN end.
    defense = scaled(in, std::fmin(in.strokes.back().start_price, in.strokes.back().end_price));
  } else if (last_end) {
    defense = scaled(in, *last_end);
  }
  return BuyPointFinding{.stage = FeatureStage::confirmed, .defense_price_scaled = defense, .label = {}};
}

}  // namespace strovant::chan
