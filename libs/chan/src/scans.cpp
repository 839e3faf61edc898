/*
 * Turns the stored bars of a symbol into buy-point findings and, from those, into scan hits or
 * index rows. Both entry points build one level's inputs from its bars (strokes, centres,
 * observations, a reference price) and then ask for a finding per signal. The scan keeps the best
 * admitted finding of each rule's level and joins them into a single hit, while the index writes a
 * row for every finding. Prices are scaled integers, and a missing or non-positive one counts as
 * unknown. No state is kept here between calls; repeated readings are shared through the memo when
 * a reading scope is alive.
 */
#include "chan/scans.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "aldergrim/analyzer.hpp"
#include "aldergrim/centre.hpp"
#include "aldergrim/geometry.hpp"
#include "aldergrim/observe.hpp"
#include "base/int128.hpp"
#include "base/invariant.hpp"
#include "chan/engine_input.hpp"
#include "chan/fact_levels.hpp"
#include "protocol/decimal.hpp"
#include "reading_memo.hpp"

namespace strovant::chan {
namespace {

using protocol::LevelSignal;
using protocol::Period;
using store::FeatureStage;

// The index tries the signals in this order, so it is also the order of its rows.
constexpr LevelSignal kAllSignals[] = {LevelSignal::b1, LevelSignal::b2, LevelSignal::l2b, LevelSignal::b3,
                                       LevelSignal::up_leave};

// Zero and negative prices become absent, so a caller that finds a value may divide by it.
std::optional<int64_t> known(std::optional<int64_t> price) {
  if (price && *price > 0) return price;
  return std::nullopt;
}

// (last - previous) * 10000 / divisor, rounded half away from zero; none when it leaves 64 bits.
std::optional<int64_t> bps(int64_t last, int64_t previous, int64_t divisor) {
  // Widened before the subtraction, since both the difference and its product with 10000 can leave
  // 64 bits. For 1050 against 1000 this is 500000, and dividing by 1000 gives 500 basis points.
  const base::i128 n = (static_cast<base::i128>(last) - previous) * 10000;
  const auto q = base::div_round_half_away(n, divisor);
  return q ? base::narrow_i64(*q) : std::nullopt;
}

// Both prices must be positive: `previous` is the divisor, and a zero `last` means no price rather
// than a fall of 100%.
std::optional<int64_t> change_against(int64_t last, int64_t previous) {
  if (last <= 0 || previous <= 0) return std::nullopt;
  return bps(last, previous, previous);
}

std::vector<const protocol::RawBar*> stored_bars(const protocol::Symbol& symbol, Period level,
                                                 const LevelBarRecords& records) {
  return select_level_bars(symbol, level, records[protocol::level_index(level)]);
}

// The quote's last price, else the newest close of the finest level that has a positive one.
std::optional<int64_t> scan_current_price(const protocol::Symbol& symbol, const protocol::Quote* quote,
                                          const LevelBarRecords& records) {
  if (quote && quote->last_scaled > 0) return quote->last_scaled;
  // Finest level first. Just the newest bar of each level is looked at: when its close is not
  // positive the search moves to the next level, not to an older bar.
  for (Period p : {Period::min1, Period::min5, Period::min30, Period::day, Period::week}) {
    const auto bars = stored_bars(symbol, p, records);
    if (!bars.empty() && bars.back()->close_scaled > 0) return bars.back()->close_scaled;
  }
  return std::nullopt;
}

std::optional<int64_t> scan_change_bps(const protocol::Symbol& symbol, const protocol::Quote* quote,
                                       const LevelBarRecords& records) {
  if (quote) {
    // A quote lacking either price gives no change here and falls through to the daily bars.
    if (auto change = change_against(quote->last_scaled, quote->previous_close_scaled)) return change;
  }
  const auto daily = stored_bars(symbol, Period::day, records);
  // The fallback compares the last two daily closes, so a single bar is not enough.
  if (daily.size() < 2) return std::nullopt;
  return change_against(daily[daily.size() - 1]->close_scaled, daily[daily.size() - 2]->close_scaled);
}

// A finding wins over the best so far only with a strictly lower stage, so an earlier one keeps a tie.
template <typename T>
void keep_best(std::optional<T>& best, T candidate, FeatureStage stage, FeatureStage& best_stage) {
  // While `best` is empty the first candidate is taken whatever its stage, so the starting value
  // of `best_stage` has no effect.
  if (!best || stage < best_stage) {
    best = std::move(candidate);
    best_stage = stage;
  }
}


}  // namespace

// A rule without signals could match nothing, and since every rule must match, it would reject
// every symbol. Checking first spares the work on the bars.
bool scan_rules_usable(const ScanRules& rules) {
  return !rules.level_rules.empty() && std::none_of(rules.level_rules.begin(), rules.level_rules.end(),
                                                    [](const auto& r) { return r.signals.empty(); });
}

std::string_view feature_stage_label(FeatureStage stage) {
  switch (stage) {
    case FeatureStage::confirmed:
      return "已确认";
    case FeatureStage::retest_ready:
      return "回踩就绪";
    case FeatureStage::retest_watch:
      return "回踩观察";
  }
  // Reached just for a value outside the enumerators; it gets the same label as `retest_watch`.
  return "回踩观察";
}

// The label of `b1` comes from the finding itself; the other signals have fixed ones.
std::string level_signal_label(LevelSignal signal, const BuyPointFinding& finding) {
  switch (signal) {
    case LevelSignal::b1:
      return finding.label;
    case LevelSignal::b2:
      return "二买";
    case LevelSignal::l2b:
      return "类二买";
    case LevelSignal::b3:
      return "三买";
    case LevelSignal::up_leave:
      return "向上离开";
  }
  return finding.label;
}

// The filter is a minimum, not an exact match: `retest_ready` also admits confirmed findings, and
// `retest_watch` admits the same as `all`.
bool stage_admitted(protocol::SelectionStage filter, FeatureStage stage) {
  switch (filter) {
    case protocol::SelectionStage::all:
    case protocol::SelectionStage::retest_watch:
      return true;
    case protocol::SelectionStage::confirmed:
      return stage == FeatureStage::confirmed;
    case protocol::SelectionStage::retest_ready:
      return stage != FeatureStage::retest_watch;
  }
  return false;
}

std::optional<LevelScanInputs> build_level_scan_inputs(const protocol::Symbol& symbol, Period level,
                                                       const LevelBarRecords& records,
                                                       std::optional<int64_t> current_scaled) {
  LevelScanInputs in;
  in.symbol = symbol;
  in.level = level;
  in.price_scale = protocol::symbol_is_etf(symbol) ? 1000 : 100;
  in.records = records;
  in.current_scaled = known(current_scaled);

  std::vector<aldergrim::AnalysisBar> bars = to_analysis_bars(level, in.price_scale, stored_bars(symbol, level, records));
  // `bars.back()` is read below, so an empty level has to leave here.
  if (bars.empty()) return std::nullopt;

  aldergrim::Analyzer analyzer(6);
  analyzer.push_bars(bars);
  aldergrim::StructureGeometry geometry = aldergrim::stroke_geometry(analyzer);
  in.strokes = std::move(geometry.strokes);
  in.status = std::move(geometry.status);

  // An unconfirmed last stroke (too few merged bars after it) takes no part in a centre.
  const auto& strokes = analyzer.strokes();
  // `n` counts the strokes centres may use. With 9 strokes and 4 pending bars it drops to 8; with
  // 5 pending bars it stays 9.
  std::size_t n = strokes.size();
  if (analyzer.pending().size() <= 4 && n > 0) --n;
  for (const aldergrim::Centre& c : aldergrim::build_centres(strokes, n)) {
    STROVANT_INVARIANT(c.end <= n, "a centre's members lie within the strokes it was built from");
    if (aldergrim::centre_is_valid(strokes, c)) in.centres.push_back(c);
  }

  // Passing the last bar's time asks for observations at that bar alone, which inside a reading
  // scope can reuse the analyzer kept for these bars.
  for (aldergrim::Observation& o : observe_level_bars(bars, bars.back().dt)) {
    if (!o.reverse_beyond && !o.broken) in.observations.push_back(std::move(o));
  }

  // The known price comes first (1234 at scale 100 gives 12.34), then the forward price of an
  // available status, then the end of the last stroke. With none of them the field keeps its
  // default.
  if (in.current_scaled) {
    in.reference_price = static_cast<double>(*in.current_scaled) / static_cast<double>(in.price_scale);
  } else if (in.status.availability == "available" && in.status.forward) {
    in.reference_price = in.status.forward->price;
  } else if (!in.strokes.empty()) {
    in.reference_price = in.strokes.back().end_price;
  }

  // Must stay the last use of `bars`, which are moved away here.
  in.analysis = analyze_single_level(level, std::move(bars));
  return in;
}

std::optional<BuyPointFinding> level_signal_finding(const LevelScanInputs& in, LevelSignal signal) {
  switch (signal) {
    case LevelSignal::b1:
      return first_buy_point(in);
    case LevelSignal::b2:
      return stage_buy_point(in, aldergrim::StageKind::SecondBuy);
    case LevelSignal::l2b:
      return stage_buy_point(in, aldergrim::StageKind::QuasiSecondBuy);
    case LevelSignal::b3:
      return third_buy_point(in);
    case LevelSignal::up_leave:
      return up_leave_point(in);
  }
  return std::nullopt;
}

std::optional<protocol::ScanHit> scan_symbol_buy_points(const protocol::Symbol& symbol, std::string_view name,
                                                        const protocol::Quote* quote,
                                                        const LevelBarRecords& records, const ScanRules& rules) {
  if (!scan_rules_usable(rules)) return std::nullopt;
  // A level without records rejects the symbol before any level is analysed.
  for (const protocol::LevelBuyRule& rule : rules.level_rules) {
    if (records[protocol::level_index(rule.period)].empty()) return std::nullopt;
  }
  // Taken once, so all levels are judged against the same price.
  const std::optional<int64_t> current = scan_current_price(symbol, quote, records);
  const std::optional<int64_t> change = scan_change_bps(symbol, quote, records);

  std::vector<LevelMatch> matches;
  for (const protocol::LevelBuyRule& rule : rules.level_rules) {
    const auto in = build_level_scan_inputs(symbol, rule.period, records, current);
    if (!in) return std::nullopt;
    std::optional<LevelMatch> best;
    FeatureStage best_stage = FeatureStage::retest_watch;
    // Any one signal is enough for a rule, but each rule needs a match. Among equal stages the
    // signal listed first in the rule wins.
    for (LevelSignal signal : rule.signals) {
      const auto finding = level_signal_finding(*in, signal);
      if (!finding || !stage_admitted(rules.stage, finding->stage)) continue;
      keep_best(best,
                LevelMatch{finding->defense_price_scaled, level_signal_label(signal, *finding), finding->stage,
                           rule.period},
                finding->stage, best_stage);
    }
    if (!best) return std::nullopt;
    matches.push_back(std::move(*best));
  }
  return build_scan_hit(symbol, name, protocol::symbol_is_etf(symbol) ? 1000 : 100, current, change, matches, rules.max_defense_pct);
}

// Unlike the scan, this applies no stage filter and picks no best, so one level can yield several
// rows. The caller supplies the price, and no usable bars means no rows.
std::vector<store::SelectionFeatureRow> index_level_buy_points(const protocol::Symbol& symbol, Period level,
                                                               const LevelBarRecords& records,
                                                               std::optional<int64_t> current_scaled,
                                                               const base::DateTime& as_of) {
  std::vector<store::SelectionFeatureRow> rows;
  const auto in = build_level_scan_inputs(symbol, level, records, current_scaled);
  if (!in) return rows;
  for (LevelSignal signal : kAllSignals) {
    const auto finding = level_signal_finding(*in, signal);
    if (!finding) continue;
    rows.push_back({.symbol = symbol,
                    .period = level,
                    .signal = signal,
                    .stage = finding->stage,
                    .label = level_signal_label(signal, *finding),
                    .defense_price_scaled = finding->defense_price_scaled,
                    .as_of_dt = as_of});
  }
  return rows;
}

std::optional<protocol::ScanHit> build_scan_hit(const protocol::Symbol& symbol, std::string_view name,
                                                uint64_t price_scale, std::optional<int64_t> current_scaled,
                                                std::optional<int64_t> change_bps, std::span<const LevelMatch> matches,
                                                double max_defense_pct) {
  if (matches.empty()) return std::nullopt;
  const std::optional<int64_t> current = known(current_scaled);

  // The finest level's defence first: the nearest support below the price.
  std::vector<const LevelMatch*> by_level;
  // Pointers are sorted instead of the matches, whose own order is still needed for the labels and
  // the summary.
  for (const LevelMatch& m : matches) by_level.push_back(&m);
  std::stable_sort(by_level.begin(), by_level.end(), [](const LevelMatch* a, const LevelMatch* b) {
    return protocol::level_index(a->level) > protocol::level_index(b->level);
  });
  const auto first_defense = [&](auto&& accept) -> std::optional<int64_t> {
    for (const LevelMatch* m : by_level) {
      if (m->defense_price_scaled && *m->defense_price_scaled > 0 && accept(*m->defense_price_scaled)) {
        return m->defense_price_scaled;
      }
    }
    return std::nullopt;
  };
  std::optional<int64_t> defense;
  // With a price of 1000 and defences of 1010 (finest) and 980, this picks 980. If 1010 were the
  // sole defence, the next line would take it and the distance would come out negative.
  if (current) defense = first_defense([&](int64_t d) { return d <= *current; });
  if (!defense) defense = first_defense([](int64_t) { return true; });

  std::optional<int64_t> distance;
  if (current && defense) {
    const auto w = bps(*defense, *current, *current);
    // The sign is flipped so that a defence below the price is a positive distance: 980 against
    // 1000 gives -200, kept as 200. The minimum value has no positive counterpart, and negating it
    // would overflow.
    if (w && *w != std::numeric_limits<int64_t>::min()) distance = -*w;
  }
  // A limit that is not finite and positive switches the filter off, and a hit without a distance
  // passes it.
  if (std::isfinite(max_defense_pct) && max_defense_pct > 0 && distance) {
    // Percent times 100 is basis points, so a limit of 5.0 becomes 500. With a limit set, a price
    // already under its defence is rejected too.
    const int64_t bound = engine_price_to_scaled(max_defense_pct, 100);
    if (*distance < 0 || *distance > bound) return std::nullopt;
  }

  // The hit carries the highest stage value among its matches, so a single `retest_watch` level
  // labels the whole hit that way.
  FeatureStage stage = FeatureStage::confirmed;
  for (const LevelMatch& m : matches) stage = std::max(stage, m.stage);

  protocol::ScanHit hit;
  hit.symbol = symbol;
  hit.name = std::string(name);
  hit.price_scale = price_scale;
  hit.last_scaled = current;
  hit.change_bps = change_bps;
  for (const LevelMatch& m : matches) {
    hit.matched_levels.push_back(std::string(level_name(m.level)) + " " + m.label);
  }
  hit.resonance_count = matches.size();
  hit.stage_label = std::string(feature_stage_label(stage));
  hit.defense_price_scaled = defense;
  hit.defense_distance_bps = distance;
  for (std::size_t i = 0; i < hit.matched_levels.size(); ++i) {
    if (i > 0) hit.summary += " · ";
    hit.summary += hit.matched_levels[i];
  }
  if (defense) hit.summary += " · 防守 " + protocol::format_scaled_price(*defense, price_scale);
  return hit;
}

void sort_scan_hits(std::vector<protocol::ScanHit>& hits) {
  // Ascending or descending on present values; an absent value after every present one.
  const auto absent_last = [](const std::optional<int64_t>& a, const std::optional<int64_t>& b, bool descending) {
    // Decided before the direction is looked at, so an absent value goes last in descending order
    // as well.
    if (a.has_value() != b.has_value()) return a.has_value() ? -1 : 1;
    if (!a || *a == *b) return 0;
    // The comparison with `descending` flips the result: for 3 and 5 it gives -1 ascending and 1
    // descending.
    return (*a < *b) != descending ? -1 : 1;
  };
  // More matched levels first, then the smaller defence distance (negative ones lead), then the
  // larger change, with the symbol code settling what is left.
  std::stable_sort(hits.begin(), hits.end(), [&](const protocol::ScanHit& a, const protocol::ScanHit& b) {
    if (a.resonance_count != b.resonance_count) return a.resonance_count > b.resonance_count;
    if (int c = absent_last(a.defense_distance_bps, b.defense_distance_bps, false); c != 0) return c < 0;
    if (int c = absent_last(a.change_bps, b.change_bps, true); c != 0) return c < 0;
    return a.symbol.code() < b.symbol.code();
  });
}

}  // namespace strovant::chan
