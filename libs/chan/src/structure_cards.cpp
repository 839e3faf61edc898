/*
 * Turns quotes, level bars, signals and monitor plans into the texts and price figures of
 * structure cards. holding_structure_card walks the levels from week to one minute, and for each
 * one looks for a signal first and an engine observation second, then analyses the bars once and
 * derives the centre, stop, detail and summary from what it found. The plan's defence distances
 * are filled in during that walk, at the plan's own level. The benchmark part is computed
 * separately and reused when its index fits the holding's board.
 */
#include "chan/structure_cards.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "aldergrim/observe.hpp"
#include "base/int128.hpp"
#include "chan/engine_input.hpp"
#include "chan/fact_levels.hpp"
#include "chan/level_texts.hpp"
#include "chan/signal_kinds.hpp"
#include "protocol/decimal.hpp"
#include "reading_memo.hpp"

namespace strovant::chan {

namespace {

using protocol::Period;
using protocol::SignalKind;

constexpr std::string_view kSeparator = " · ";
// The position in this list is also the row index in period_chain, so reordering it reorders the
// card.
constexpr Period kAllLevels[] = {Period::week, Period::day, Period::min30, Period::min5, Period::min1};

std::string_view stage_label(aldergrim::StageKind kind) { return signal_kind_name(stage_signal_kind(kind)); }

std::vector<aldergrim::AnalysisBar> level_engine_bars(const protocol::Symbol& symbol, Period level, uint64_t scale,
                                                      const market::LevelBars& bars) {
  return to_analysis_bars_iter(level, scale, select_level_bars(symbol, level, bars.of(level)));
}

std::optional<aldergrim::LevelAnalysis> level_analysis(const protocol::Symbol& symbol, Period level,
                                                       const market::LevelBars& bars) {
  return analyze_single_level(level, level_engine_bars(symbol, level, protocol::price_scale_of(symbol), bars));
}

std::string join(const std::vector<std::string>& parts) {
  if (parts.empty()) return std::string(kStructureNotReady);
  std::string out = parts.front();
  for (std::size_t i = 1; i < parts.size(); ++i) {
    out += kSeparator;
    out += parts[i];
  }
  return out;
}

// (a - b) * 10000 / divisor, rounded half away from zero; none when it leaves 64 bits.
std::optional<int64_t> bps(int64_t a, int64_t b, int64_t divisor) {
  // The 128-bit cast comes before the subtraction so that neither step overflows. The divisor must
  // not be zero; callers check that the price they divide by is above 0.
  const base::i128 n = (static_cast<base::i128>(a) - b) * 10000;
  const auto q = base::div_round_half_away(n, divisor);
  return q ? base::narrow_i64(*q) : std::nullopt;
}

bool plan_belongs(const HoldingCardContext& context) {
  return context.plan && context.plan->symbol == context.quote.instrument.symbol;
}

}  // namespace

// The latest centre decides first, with closed taking precedence over where the price stands. A
// departed centre whose side is neither zg nor zd falls through to the direction of the last
// stroke, as does an analysis without centres.
std::string_view structure_state_label(const aldergrim::LevelAnalysis* analysis) {
  if (analysis == nullptr) return kStructureNotReady;
  if (!analysis->centres.empty()) {
    const aldergrim::LevelCentre& latest = analysis->centres.back();
    if (std::holds_alternative<aldergrim::CentreClosed>(latest.status)) return "中枢已关闭";
    if (latest.position.inside()) return "中枢震荡";
    if (latest.position.never_met()) return "中枢形成即在外";
    if (const aldergrim::DepartedPosition* d = latest.position.departed()) {
      const bool beyond = d->pullback_relation == "beyond";
      if (d->side == "zg") return beyond ? "回试守上沿" : "向上离开";
      if (d->side == "zd") return beyond ? "反抽未回下沿" : "向下离开";
    }
  }
  if (analysis->strokes.empty()) return kStructureNotReady;
  return analysis->strokes.back().direction == aldergrim::Direction::Up ? "向上笔" : "向下笔";
}

std::string structure_state_summary(const protocol::Symbol& symbol, const market::LevelBars& bars) {
  std::vector<std::string> parts;
  structure_state_texts texts(symbol, level_bar_records(bars), {Period::min30, Period::day});
  while (auto text = texts.next()) parts.push_back(std::move(*text));
  return join(parts);
}

BenchmarkContext benchmark_context(const protocol::Symbol& symbol, const protocol::Quote* quote,
                                   const market::LevelBars& benchmark_bars) {
  BenchmarkContext out;
  out.symbol = protocol::board_benchmark(symbol);
  // A quote for another symbol is treated as absent, which costs the name and the change but not
  // the summary.
  const protocol::Quote* usable = quote != nullptr && quote->instrument.symbol == out.symbol ? quote : nullptr;
  std::vector<std::string> parts;
  benchmark_level_texts texts(out.symbol, level_bar_records(benchmark_bars),
                              {Period::day, Period::min30, Period::week, Period::min5}, 2);
  while (auto text = texts.next()) parts.push_back(std::move(*text));
  out.summary = join(parts);
  out.name = usable != nullptr ? usable->instrument.name : protocol::symbol_to_string(out.symbol);
  // The change stays unset without two positive prices; this also keeps the divisor above 0.
  if (usable != nullptr && usable->last_scaled > 0 && usable->previous_close_scaled > 0) {
    out.change_bps = bps(usable->last_scaled, usable->previous_close_scaled, usable->previous_close_scaled);
  }
  return out;
}

BenchmarkContext board_benchmark_context(const protocol::Quote& quote, const BenchmarkContext& computed) {
  const protocol::Symbol index = protocol::board_benchmark(quote.instrument.symbol);
  // A context for another index is not relabelled; the caller gets the right index with no change
  // and the not-ready text.
  if (computed.symbol == index) return computed;
  return BenchmarkContext{index, protocol::symbol_to_string(index), std::nullopt, std::string(kStructureNotReady)};
}

std::optional<protocol::DefenseView> anchor_distances_bps(const HoldingCardContext& context,
                                                          const aldergrim::LevelAnalysis* analysis) {
  if (!plan_belongs(context)) return std::nullopt;
  const protocol::MonitorPlan& plan = *context.plan;
  const uint64_t scale = protocol::price_scale_of(context.quote.instrument.symbol);
  std::optional<int64_t> stop;
  // A stored stop takes precedence over the basis even when it is not above 0: it then means no
  // stop, and the centre is not consulted.
  if (plan.stop_price_scaled) {
    if (*plan.stop_price_scaled > 0) stop = plan.stop_price_scaled;
  } else if (plan.stop_basis == protocol::StopBasis::centre_zg && analysis != nullptr && !analysis->centres.empty()) {
    const int64_t zg = engine_price_to_scaled(analysis->centres.back().zg, scale);
    // A derived stop that is not above 0 counts as none, like a stored one.
    if (zg > 0) stop = zg;
  }
  std::optional<int64_t> target;
  if (plan.target_price_scaled && *plan.target_price_scaled > 0) target = plan.target_price_scaled;
  if (!stop && !target) return std::nullopt;

  protocol::DefenseView out;
  const int64_t last = context.quote.last_scaled;
  out.last_price_scaled = last;
  out.stop_price_scaled = stop;
  out.target_price_scaled = target;
  out.stop_basis = plan.stop_basis;
  // Both distances are relative to the last price. With last 1000, stop 950 and target 1100 they
  // are 500 and 1000; a price already under the stop gives a negative stop distance.
  if (last > 0 && stop) out.stop_distance_bps = bps(last, *stop, last);
  if (last > 0 && target) out.target_distance_bps = bps(*target, last, last);
  return out;
}

// Runs its own analysis of the plan's level. holding_structure_card has that analysis at hand and
// calls anchor_distances_bps directly.
std::optional<protocol::DefenseView> evaluate_plan_anchors(const HoldingCardContext& context) {
  if (!plan_belongs(context)) return std::nullopt;
  const std::optional<aldergrim::LevelAnalysis> analysis =
      level_analysis(context.quote.instrument.symbol, context.plan->period, context.bars);
  return anchor_distances_bps(context, analysis ? &*analysis : nullptr);
}

HoldingStructureCard holding_structure_card(const HoldingCardContext& context, std::span<const NestSignal> signals) {
  HoldingStructureCard card;
  const protocol::Quote& quote = context.quote;
  const protocol::Symbol& symbol = quote.instrument.symbol;
  const uint64_t scale = protocol::price_scale_of(symbol);
  const auto scaled = [scale](double price) { return engine_price_to_scaled(price, scale); };
  const int64_t last = quote.last_scaled;

  for (std::size_t i = 0; i < 5; ++i) {
    const Period level = kAllLevels[i];
    PeriodChainEntry& row = card.period_chain[i];
    row.period = level;
    const std::vector<aldergrim::AnalysisBar> bars = level_engine_bars(symbol, level, scale, context.bars);

    const NestSignal* signal = nullptr;
    for (const NestSignal& s : signals) {
      // With equal times the later entry of the span wins, because of >=.
      if (s.level == level && (signal == nullptr || s.at >= signal->at)) signal = &s;
    }
    std::optional<aldergrim::Observation> observation;
    if (signal != nullptr) {
      row.active_signal =
          protocol::ActiveSignal{signal->key, signal->kind, signal->at, signal->anchor_price_scaled};
    } else {
      const std::optional<base::DateTime> start =
          bars.empty() ? std::nullopt : std::optional<base::DateTime>(bars.back().dt);
      for (aldergrim::Observation& o : observe_level_bars(bars, start)) {
        if (o.broken || o.reverse_beyond) continue;
        const int64_t anchor = engine_price_to_scaled(o.last.low, quote.instrument.price_scale);
        // The anchor is held against the price only when the comparison means something: a
        // suspended stock, a missing price or a quote older than the retest's end lets the
        // observation through. Otherwise an anchor above the price rejects it and the next one is
        // tried.
        if (quote.suspended || last <= 0 || o.last.end_at > quote.exchange_at || anchor <= last) {
          observation = std::move(o);
          break;
        }
      }
    }

    const std::optional<aldergrim::LevelAnalysis> analysis = analyze_single_level(level, bars);
    const aldergrim::LevelAnalysis* a = analysis ? &*analysis : nullptr;
    if (context.plan && context.plan->period == level && plan_belongs(context)) {
      card.defense = anchor_distances_bps(context, a);
    }
    if (a != nullptr && !a->centres.empty()) {
      row.centre_zd_scaled = scaled(a->centres.back().zd);
      row.centre_zg_scaled = scaled(a->centres.back().zg);
    }
    std::optional<int64_t> stroke_low;
    if (a != nullptr && !a->strokes.empty()) {
      const aldergrim::LevelStroke& s = a->strokes.back();
      // A stroke whose end price is NaN contributes its start alone, since std::min with NaN
      // depends on the argument order.
      stroke_low = scaled(std::isnan(s.end_price) ? s.start_price : std::min(s.start_price, s.end_price));
    }

    std::optional<int64_t> anchor;  // a valid defence anchor
    if (signal != nullptr) {
      // A sell signal's anchor is broken by prices above it, so it does not become a stop;
      // stroke_detail shows it as the invalidation high instead.
      if (protocol::is_buy(signal->kind) && signal->anchor_price_scaled && *signal->anchor_price_scaled > 0) {
        anchor = signal->anchor_price_scaled;
      }
    } else if (observation) {
      const int64_t p = engine_price_to_scaled(observation->last.low, quote.instrument.price_scale);
      if (p > 0) anchor = p;
    }

    const auto usable = [last](const std::optional<int64_t>& price) {
      return price && *price > 0 && (last <= 0 || *price < last);
    };
    // The first candidate below the price wins, in the order anchor, zg, zd, stroke low. With last
    // 1000, anchor 1020, zg 1010 and zd 980 the stop is 980. An unknown price lets the first
    // positive candidate through.
    if (anchor && (last <= 0 || *anchor < last)) {
      row.auto_stop_scaled = anchor;
    } else if (usable(row.centre_zg_scaled)) {
      row.auto_stop_scaled = row.centre_zg_scaled;
    } else if (usable(row.centre_zd_scaled)) {
      row.auto_stop_scaled = row.centre_zd_scaled;
    } else if (usable(stroke_low)) {
      row.auto_stop_scaled = stroke_low;
    }

    if (anchor) {
      row.stroke_detail = "防守锚点 " + protocol::format_scaled_price(*anchor, scale);
    } else if (signal != nullptr && !protocol::is_buy(signal->kind) && signal->anchor_price_scaled &&
               *signal->anchor_price_scaled > 0) {
      row.stroke_detail = "失效高点 " + protocol::format_scaled_price(*signal->anchor_price_scaled, scale);
    } else if (a != nullptr && !a->strokes.empty()) {
      const aldergrim::LevelStroke& s = a->strokes.back();
      std::string detail = s.direction == aldergrim::Direction::Up ? "向上笔 " : "向下笔 ";
      detail += protocol::format_scaled_price(scaled(s.start_price), scale);
      detail += " → ";
      detail += protocol::format_scaled_price(scaled(s.end_price), scale);
      row.stroke_detail = std::move(detail);
    }

    if (signal != nullptr) {
      row.summary = signal_kind_name(signal->kind);
    } else if (observation) {
      row.summary = std::string(stage_label(observation->kind)) + "确认";
    } else {
      row.summary = structure_state_label(a);
    }
    row.highlight_active = signal != nullptr || observation.has_value();
  }

  card.benchmark = board_benchmark_context(quote, context.benchmark);
  // A holding of another symbol, or one with no shares left, is kept off the card.
  if (context.holding && context.holding->symbol == symbol && context.holding->total_shares > 0) {
    card.holding = context.holding;
  }
  card.instrument = quote.instrument;
  return card;
}

}  // namespace strovant::chan
