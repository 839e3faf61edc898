/*
 * Answers whether a buy signal is confirmed on one level, from that level's bars and those of its
 * chain. entry_signal_confirmed tries three readings and stops at the first yes: the observations
 * at the last bar, the buy points of the level's chain, then the position after the latest centre.
 * That last test can also be called alone on a finished analysis. b1 is confirmed by the chain's
 * first buy and nothing else.
 */
#include "chan/entry_confirm.hpp"

#include <algorithm>
#include <vector>

#include "aldergrim/observe.hpp"
#include "chan/engine_input.hpp"
#include "reading_memo.hpp"

namespace strovant::chan {
namespace {

using protocol::PrimarySignal;

bool observation_confirms(PrimarySignal signal, const aldergrim::Observation& o) {
  // A broken observation confirms nothing, not even any_buy, which otherwise accepts every kind.
  if (o.broken) return false;
  switch (signal) {
    case PrimarySignal::b2: return o.kind == aldergrim::StageKind::SecondBuy;
    case PrimarySignal::l2b: return o.kind == aldergrim::StageKind::QuasiSecondBuy;
    case PrimarySignal::b3: return o.kind == aldergrim::StageKind::ThirdBuy;
    case PrimarySignal::any_buy: return true;
    case PrimarySignal::b1: return false;
  }
  return false;
}

// Every span after the pullback is a finished stroke.
bool later_spans_finished(const aldergrim::DepartedPosition& p) {
  // An absent list fails, while a present but empty one passes, as all_of is true on nothing.
  return p.later && std::all_of(p.later->begin(), p.later->end(),
                                [](const aldergrim::SpanId& s) { return s.kind == aldergrim::SpanKind::Stroke; });
}

// Price stays above the centre it left upwards: no pullback yet, or one that held above zg.
bool holds_above_zg(const aldergrim::DepartedPosition& p) {
  return p.side == "zg" && later_spans_finished(p) && (!p.pullback || p.pullback_relation == "beyond");
}

// Price left the centre downwards to a new low with less power than the stroke that entered the centre,
// and has rebounded since.
bool weak_new_low(const aldergrim::LevelAnalysis& analysis, const aldergrim::LevelCentre& centre,
                  const aldergrim::DepartedPosition& p) {
  // Without a rebound there is no pullback extreme, so a fall still under way is refused before
  // any power is compared.
  if (p.side != "zd" || p.new_extreme != 1 || !p.pullback || !p.pullback_extreme || !later_spans_finished(p)) {
    return false;
  }
  // A pair with no comparison refuses the signal, and so does equal power: 0.99 passes, 1.0 does
  // not.
  const auto ratio = find_level_comparison(analysis, p.departure, centre.entry);
  return ratio && *ratio < 1.0;
}

}  // namespace

bool entry_signal_confirmed(const protocol::Symbol& symbol, protocol::Period level, protocol::PrimarySignal signal,
                            const LevelBarRecords& records) {
  // The stored integer 1234 is 1.234 for an ETF and 12.34 for the rest.
  const uint64_t scale = protocol::symbol_is_etf(symbol) ? 1000 : 100;
  auto bars = to_analysis_bars(level, scale, select_level_bars(symbol, level, records[protocol::level_index(level)]));
  if (bars.empty()) return false;

  const auto observations = observe_level_bars(bars, bars.back().dt);
  if (std::any_of(observations.begin(), observations.end(),
                  [&](const aldergrim::Observation& o) { return observation_confirms(signal, o); })) {
    return true;
  }

  const LevelChain& chain = level_chain_of(level);
  const auto set = chain.count == 0 ? std::nullopt : analyze_level_chain(symbol, chain.periods(), records);
  if (set) {
    const bool first = signal == PrimarySignal::b1 || signal == PrimarySignal::any_buy;
    const bool third = signal == PrimarySignal::b3 || signal == PrimarySignal::any_buy;
    if ((first && set->first_buy) || (third && set->third_buy)) return true;
  }
  if (signal == PrimarySignal::b1) return false;
  // The bars are given away here, so any further reading of them must come before this line.
  const auto analysis = analyze_single_level(level, std::move(bars));
  return analysis && latest_position_confirms(*analysis, signal);
}

// b3 is tested above the centre only, b2 and l2b below it only, and any_buy on both sides.
bool latest_position_confirms(const aldergrim::LevelAnalysis& analysis, protocol::PrimarySignal signal) {
  if (signal == PrimarySignal::b1 || analysis.centres.empty()) return false;
  const aldergrim::LevelCentre& latest = analysis.centres.back();
  const aldergrim::DepartedPosition* departed = latest.position.departed();
  if (departed == nullptr) return false;
  if (signal == PrimarySignal::b3 || signal == PrimarySignal::any_buy) {
    if (holds_above_zg(*departed)) return true;
    if (signal == PrimarySignal::b3) return false;
  }
  return weak_new_low(analysis, latest, *departed);
}

}  // namespace strovant::chan
