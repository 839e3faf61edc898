/*
 * Replays chains of levels over their bars and gathers the buy and sell signals into one list in
 * time order. The minute chain, the day chain, the 5m buys and the stage events are taken in that
 * order, and all go through push_nest_signal, which drops a signal whose level, side and key were
 * taken before. The order of the parts therefore decides which of two equal signals stays. Results
 * that depend on the coarser bars alone are first collected in lists, so a later call with equal
 * bars can push them again without finding them anew.
 */
#include "chan/nest_alerts.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <memory>
#include <span>
#include <utility>
#include <variant>

#include "aldergrim/buy_signal_replay.hpp"
#include "aldergrim/observe.hpp"
#include "aldergrim/signal_observe.hpp"
#include "chan/chain_signals.hpp"
#include "chan/engine_input.hpp"
#include "chan/fact_levels.hpp"
#include "chan/level_chains.hpp"
#include "chan/signal_kinds.hpp"
#include "protocol/decimal.hpp"
#include "reading_memo.hpp"

namespace strovant::chan {

namespace {

using protocol::Period;
using protocol::SignalKind;

using Bars = std::vector<aldergrim::AnalysisBar>;

// The bars dated at or before `at` (the list is ascending).
std::span<const aldergrim::AnalysisBar> bars_through(const Bars& bars, const base::DateTime& at) {
  const auto end = std::upper_bound(bars.begin(), bars.end(), at,
                                    [](const base::DateTime& t, const aldergrim::AnalysisBar& b) { return t < b.dt; });
  // The span looks into `bars`, so that list must outlive it and stay unchanged. A bar at exactly
  // `at` is included: with bars at 10:00, 10:05 and 10:10, an `at` of 10:05 gives two.
  return {bars.data(), static_cast<std::size_t>(end - bars.begin())};
}

// The buys of a chain head: a first buy counts fully confirmed on at least two centres, a third buy fully
// confirmed. `first_key` and `third_key` turn the candidate into its key.
// `push(level, kind, key, at, anchor price)` takes each of them.
template <typename Push, typename FirstKey, typename ThirdKey>
void push_head_buys(Push&& push, const aldergrim::SignalEvent& event, Period level, FirstKey first_key,
                    ThirdKey third_key) {
  // An event with another payload is passed over here; callers look for sells themselves.
  if (const auto* first = std::get_if<aldergrim::FirstBuySignal>(&event.payload)) {
    const FirstBuyCandidate c = first_buy_candidate(*first);
    if (c.stage == 4 && c.centre_count >= 2) push(level, SignalKind::b1, first_key(c), event.at, c.anchor_price);
  } else if (const auto* third = std::get_if<aldergrim::ThirdBuySignal>(&event.payload)) {
    const ThirdBuyCandidate c = third_buy_candidate(*third);
    if (c.stage == 4) push(level, SignalKind::b3, third_key(c), event.at, c.anchor_price);
  }
}

// The run's own push.
auto pushed_to(NestSignalRun& run) {
  // The lambda holds the run by reference, so it must not outlive it.
  return [&run](Period level, SignalKind kind, std::string key, const base::DateTime& at, double anchor_price) {
    push_nest_signal(run, level, kind, std::move(key), at, anchor_price);
  };
}

std::string first_buy_key(std::string_view level, const FirstBuyCandidate& c) {
  // The key is made of the level and the candidate's own date-time, not the event's. A first buy
  // that turns up in several events thus keeps one key and is pushed once.
  std::string key = "nest:1b:";
  key += level;
  key += ':';
  key += c.at.display();
  return key;
}

// The [30m, 5m, 1m] chain: its buys on 30m, its sells on 5m, and the current sell slot once more on the
// bars up to the next 5m bar when the replay saw it before it was admitted.
void minute_chain_signals(NestSignalRun& run, const std::array<Bars, 3>& triple, const aldergrim::SignalSet& s1) {
  // The slot is the sell standing at the end of the replay. The two variables below follow it
  // through the events: whether it was reported, and when it was first seen without being
  // admitted.
  const std::optional<SellCandidate> slot = s1.sell ? std::optional(sell_candidate(*s1.sell)) : std::nullopt;
  bool slot_reported = false;
  std::optional<base::DateTime> slot_sighting;
  for (const aldergrim::SignalEvent& event : s1.events.value_or(std::vector<aldergrim::SignalEvent>{})) {
    push_head_buys(
        pushed_to(run), event, Period::min30, [](const FirstBuyCandidate& c) { return first_buy_key("30m", c); },
        [](const ThirdBuyCandidate& c) { return c.key; });
    const auto* sell = std::get_if<aldergrim::SellSignal>(&event.payload);
    if (sell == nullptr) continue;
    const SellCandidate c = sell_candidate(*sell);
    const bool is_slot = slot && slot->key == c.key;
    if (sell_candidate_admitted(c)) {
      // The points are taken from the 5m bars up to the event, so later bars cannot change the
      // kind given to a sell at that instant.
      const auto points = collect_beyond_zd_points(bars_through(triple[1], event.at), Period::min5);
      push_nest_signal(run, Period::min5, sell_candidate_kind(c, points), c.key, event.at, c.anchor_price);
      if (is_slot) slot_reported = true;
    } else if (is_slot && !slot_sighting) {
      slot_sighting = event.at;
    }
  }
  // The second look is for a slot that is admitted now, was seen in an event, and was not admitted
  // in any of them. In every other case it has been reported already or there is nothing to
  // report.
  if (!slot || slot_reported || !slot_sighting || !sell_candidate_admitted(*slot)) return;

  // The search is strict, so a sighting at 10:02 leads to the 10:05 bar, but one at 10:05 leads to
  // the 10:10 bar. Without a later 5m bar the sell is left out of this run.
  const auto next = std::upper_bound(triple[1].begin(), triple[1].end(), *slot_sighting,
                                     [](const base::DateTime& t, const aldergrim::AnalysisBar& b) { return t < b.dt; });
  if (next == triple[1].end()) return;
  const base::DateTime t = next->dt;
  std::array<Bars, 3> cut;
  // All three levels are cut at the same instant, so the analysis below sees nothing dated after
  // the bar it reports on.
  for (std::size_t i = 0; i < 3; ++i) {
    const auto through = bars_through(triple[i], t);
    cut[i].assign(through.begin(), through.end());
  }
  const std::optional<aldergrim::SignalSet> s2 = signals_for_level_triple(cut[0], cut[1], cut[2]);
  if (!s2 || !s2->sell) return;
  const SellCandidate late = sell_candidate(*s2->sell);
  // The shorter bars may lead to another sell or to one not yet admitted, and neither proves that
  // the slot stood at `t`.
  if (late.key != slot->key || !sell_candidate_admitted(late)) return;
  const auto points = collect_beyond_zd_points(cut[1], Period::min5);
  // The signal is dated at the 5m bar, not at the first sighting, and its kind and price come from
  // the analysis of the cut bars.
  push_nest_signal(run, Period::min5, sell_candidate_kind(late, points), slot->key, t, late.anchor_price);
}

// A signal found by a part of the run, pushed when the parts before it have been.
struct FoundSignal {
  Period level;
  SignalKind kind;
  std::string key;
  base::DateTime at;
  double anchor_price = 0;
};

// Collects the stage events first seen at or after `since`. Nothing is pushed here: the caller
// keeps the list and pushes it after the chains.
void stage_signals(std::vector<FoundSignal>& found, Period level, const Bars& bars, const base::DateTime& since) {
  if (bars.empty()) return;
  const auto first_at_since = std::lower_bound(
      bars.begin(), bars.end(), since, [](const aldergrim::AnalysisBar& b, const base::DateTime& t) { return b.dt < t; });
  if (first_at_since == bars.end()) return;
  // The observation is given the date-time of the bar just before the first new one. With bars A,
  // B, C and D and `since` at C, that is B; when the first bar is already new there is none.
  const std::optional<base::DateTime> start =
      first_at_since == bars.begin() ? std::nullopt : std::optional(std::prev(first_at_since)->dt);
  for (const aldergrim::Observation& o : observe_level_bars(bars, start)) {
    // An event first seen before `since` is old news, and one without a first sighting has no
    // instant to be reported at.
    if (o.broken || o.reverse_beyond || !o.first_seen_at || *o.first_seen_at < since) continue;
    // Centre start, departure end and last end together name the event, so two events of one
    // centre that differ in either end keep separate keys.
    std::string key = o.centre_start_at.to_iso_seconds();
    key += '|';
    key += o.departure.end_at.to_iso_seconds();
    key += '|';
    key += o.last.end_at.to_iso_seconds();
    found.push_back(FoundSignal{level, stage_signal_kind(o.kind), std::move(key), *o.first_seen_at, o.last.low});
  }
}

}  // namespace

// The signal kind is not part of what is compared, only its side. An s1 is therefore dropped when
// an s3 with the same level and key was taken before it.
void push_nest_signal(NestSignalRun& run, Period level, SignalKind kind, std::string key, const base::DateTime& at,
                      double anchor_price) {
  // The set takes its own copy of the key, which leaves the original free to be moved into the
  // signal below.
  if (!run.taken.emplace(level, protocol::is_buy(kind), key).second) return;
  run.signals.push_back(NestSignal{.anchor_price_scaled =
                                       engine_price_to_scaled(anchor_price, protocol::price_scale_of(run.symbol)),
                                   .key = std::move(key),
                                   .at = at,
                                   .kind = kind,
                                   .level = level});
}

namespace {

// Every bar alike, each price to the bit: what the coarse part of a run reads.
bool same_bars(const Bars& a, const Bars& b) {
  // Comparing bits makes a NaN equal to the same NaN and tells 0.0 from -0.0, so bars called equal
  // give a calculation the same input. Passing both ends also makes lists of different lengths
  // unequal.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const aldergrim::AnalysisBar& x,
                                                               const aldergrim::AnalysisBar& y) {
    return std::bit_cast<uint64_t>(x.high) == std::bit_cast<uint64_t>(y.high) &&
           std::bit_cast<uint64_t>(x.low) == std::bit_cast<uint64_t>(y.low) &&
           std::bit_cast<uint64_t>(x.close) == std::bit_cast<uint64_t>(y.close) &&
           std::bit_cast<uint64_t>(x.volume) == std::bit_cast<uint64_t>(y.volume) && x.dt == y.dt;
  });
}

// The [1d, 30m, 5m] chain: its buys on 1d, its sells on 30m, over the day bars up to the last 5m bar's date.
void day_chain_signals(std::vector<FoundSignal>& found, const Bars& day, const Bars& m30, const Bars& m5,
                       const base::DateTime& since) {
  if (day.empty() || m30.empty() || m5.empty()) return;
  const base::Date last_date = m5.back().dt.date();
  Bars day_cut;
  for (const aldergrim::AnalysisBar& b : day) {
    // A day bar dated after the last 5m bar has no finer bars under it. If the 5m bars end on a
    // Tuesday, Wednesday's day bar is left out.
    if (b.dt.date() <= last_date) day_cut.push_back(b);
  }
  if (day_cut.empty()) return;
  const auto push = [&found](Period level, SignalKind kind, std::string key, const base::DateTime& at, double price) {
    found.push_back(FoundSignal{level, kind, std::move(key), at, price});
  };
  // The day bars are moved into the chain and the other two lists are copied, as the caller goes
  // on using them.
  const std::array<Bars, 3> chain = {std::move(day_cut), m30, m5};
  const aldergrim::SignalSet s3 = aldergrim::detect_level_signals(chain, since);
  for (const aldergrim::SignalEvent& event : s3.events.value_or(std::vector<aldergrim::SignalEvent>{})) {
    push_head_buys(
        push, event, Period::day, [](const FirstBuyCandidate& c) { return first_buy_key("1d", c); },
        [](const ThirdBuyCandidate& c) { return "nest:3b:1d:" + c.key; });
    if (const auto* sell = std::get_if<aldergrim::SellSignal>(&event.payload)) {
      const SellCandidate c = sell_candidate(*sell);
      if (!sell_candidate_admitted(c)) continue;
      // As in the minute chain, the points stop at the event's instant, here on the 30m bars.
      const auto points = collect_beyond_zd_points(bars_through(m30, event.at), Period::min30);
      push(Period::min30, sell_candidate_kind(c, points), "nest:sell:30m:" + c.key, event.at, c.anchor_price);
    }
  }
}

void push_found(NestSignalRun& run, const std::vector<FoundSignal>& found) {
  // The signals are copied out of the list, because a kept list is pushed again by later runs.
  for (const FoundSignal& f : found) push_nest_signal(run, f.level, f.kind, f.key, f.at, f.anchor_price);
}

}  // namespace

// The results of the coarse part with the exact input they were found from. The bars are held by
// value so that a later run can compare its own with them.
struct NestCoarseSignals::Kept {
  base::DateTime since;
  Bars day;
  Bars m30;
  Bars m5;
  std::vector<FoundSignal> chain;   // the [1d, 30m, 5m] chain's, in the order found
  std::vector<FoundSignal> stages;  // the 1d, 30m and 5m stage events', in the order found
};

// These are defined below the full Kept, so that an owning pointer to it can be destroyed and
// moved.
NestCoarseSignals::NestCoarseSignals() = default;
NestCoarseSignals::~NestCoarseSignals() = default;
NestCoarseSignals::NestCoarseSignals(NestCoarseSignals&&) noexcept = default;
NestCoarseSignals& NestCoarseSignals::operator=(NestCoarseSignals&&) noexcept = default;

std::vector<NestSignal> detect_nest_signals(const protocol::Symbol& symbol, const market::LevelBars& bars,
                                            const base::DateTime& since) {
  // A single run has no state to carry over, so the local object is told to use the replay without
  // a stored chain. What is kept in it ends with this call.
  NestCoarseSignals none;
  none.keeps_ = false;
  return detect_nest_signals(symbol, bars, since, none);
}

std::vector<NestSignal> detect_nest_signals(const protocol::Symbol& symbol, const market::LevelBars& bars,
                                            const base::DateTime& since, NestCoarseSignals& coarse) {
  // The 30m and 5m bars end no later than the last 1m bar when there is one. The references below
  // point into this array, which therefore has to stay in place until the end.
  std::array<Bars, 3> triple = minute_level_triple(symbol, bars);
  const Bars& m30 = triple[0];
  const Bars& m5 = triple[1];
  const Bars& m1 = triple[2];
  // The day bars are not cut to the last 1m bar here; the day chain makes its own cut by date.
  Bars day = to_analysis_bars(Period::day, protocol::price_scale_of(symbol),
                              select_level_bars(symbol, Period::day, bars.of(Period::day)));
  NestSignalRun run(symbol);

  // The [30m, 5m, 1m] chain's replay also gives the [5m, 1m] chain's buys.
  std::optional<std::vector<aldergrim::SignalEvent>> five_minute_buys;
  if (!m30.empty() && !m5.empty() && !m1.empty()) {
    aldergrim::ChainReplay replay = coarse.keeps_
                                        ? aldergrim::replay_chain_with_lower_buys(triple, since, coarse.minute_chain_)
                                        : aldergrim::replay_chain_with_lower_buys(triple, since);
    minute_chain_signals(run, triple, replay.signals);
    // The buys are held back until the day chain's signals have been pushed, which keeps the order
    // of the parts.
    five_minute_buys = std::move(replay.lower_buys);
  }

  // The day chain and the stage events read the 1d, 30m and 5m bars alone: kept ones found from equal
  // bars and the same first new bar are taken as they are.
  NestCoarseSignals::Kept* kept = coarse.kept_.get();
  // `since` is compared too, since the same bars with another first new bar give other signals.
  // The bars are compared in full, so a corrected price in an old bar also leads to a new search.
  if (!kept || kept->since != since || !same_bars(kept->day, day) || !same_bars(kept->m30, m30) ||
      !same_bars(kept->m5, m5)) {
    auto fresh = std::make_unique<NestCoarseSignals::Kept>();
    day_chain_signals(fresh->chain, day, m30, m5, since);
    stage_signals(fresh->stages, Period::day, day, since);
    stage_signals(fresh->stages, Period::min30, m30, since);
    stage_signals(fresh->stages, Period::min5, m5, since);
    fresh->since = since;
    // `day` is moved away after its last use, while 30m and 5m are copied because m5 is still read
    // below.
    fresh->day = std::move(day);
    fresh->m30 = m30;
    fresh->m5 = m5;
    coarse.kept_ = std::move(fresh);
    kept = coarse.kept_.get();
  }
  // Kept or fresh, the signals go through the run's check here, so one already taken from the
  // minute chain is dropped.
  push_found(run, kept->chain);

  if (!m5.empty() && !m1.empty()) {
    // Only the head's buys are reported from this chain.
    if (!five_minute_buys) {
      const std::array<Bars, 2> chain = {m5, m1};
      five_minute_buys = aldergrim::replay_buy_signals(chain, since);
    }
    for (const aldergrim::SignalEvent& event : *five_minute_buys) {
      push_head_buys(
          pushed_to(run), event, Period::min5, [](const FirstBuyCandidate& c) { return first_buy_key("5m", c); },
          [](const ThirdBuyCandidate& c) { return "nest:3b:5m:" + c.key; });
    }
  }

  // Stage events come last, so a chain signal with the same level, side and key wins over them.
  push_found(run, kept->stages);

  // A stable sort leaves signals of the same instant in the order in which the parts pushed them.
  std::stable_sort(run.signals.begin(), run.signals.end(),
                   [](const NestSignal& a, const NestSignal& b) { return a.at < b.at; });
  // A member of a local object is not moved on return by itself, so without the explicit move the
  // list would be copied.
  return std::move(run.signals);
}

// A third buy's key is cut at its first bar sign and put after the date: key "A|B|C" on date D
// becomes "D/A". Third buys that differ after the first part thus share a display key on one date.
// Keys of other kinds, or without the sign, stay whole.
std::string signal_display_key(const NestSignal& signal, const base::Date& date) {
  const std::size_t bar = signal.key.find('|');
  if (signal.kind != SignalKind::b3 || bar == std::string::npos) return signal.key;
  return date.to_string() + "/" + signal.key.substr(0, bar);
}

std::string signal_label(Period level, const NestSignal& signal, uint64_t price_scale) {
  const bool buy = protocol::is_buy(signal.kind);
  std::string label(level_name(level));
  label += ' ';
  label += signal_kind_name(signal.kind);
  if (buy) label += "确认";
  // Without an anchor price the label ends here, so no separator or price name is left hanging.
  if (!signal.anchor_price_scaled) return label;
  label += " · ";
  label += buy ? "防守" : "失效高点";
  label += ' ';
  label += protocol::format_scaled_price(*signal.anchor_price_scaled, price_scale);
  return label;
}

}  // namespace strovant::chan
