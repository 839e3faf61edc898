// The card's signals section: the trigger line, the stage observations of 1w to 5m, the 30m-5m-1m block
// and the references of the 1w and 1d level chains.
#include <algorithm>
#include <variant>

#include "aldergrim/observe.hpp"
#include "chan/chain_signals.hpp"
#include "chan/engine_input.hpp"
#include "chan/signal_kinds.hpp"
#include "fact_card_parts.hpp"
#include "protocol/decimal.hpp"
#include "reading_memo.hpp"

namespace strovant::chan::card {

namespace {

using protocol::Period;

// The position in the table is the state number: 0 prints 已布防 and 4 prints 已触发. Inserting or
// reordering an entry renames the states after it, and the bound 5 in state_label has to follow
// the table's length.
constexpr std::string_view kStateLabels[] = {"已布防", "局部离开", "待分型", "分型已确认", "已触发"};

std::string name_of(Period level) { return std::string(level_name(level)); }

// A state of 5 or more gives empty text, so the line that uses it is still written, just without a
// state word.
std::string_view state_label(uint8_t state) { return state < 5 ? kStateLabels[state] : ""; }

std::string_view yes_no(bool flag) { return flag ? "是" : "否"; }

// The power types are variants that hold either a number or a marker saying why there is none.
// These overloads keep the number and drop the marker, so code that must tell one marker from
// another tests for it first, as middle_nest_record does.
std::optional<double> number_of(const aldergrim::EnteringPower& p) {
  if (const double* v = std::get_if<double>(&p)) return *v;
  return std::nullopt;
}
std::optional<double> number_of(const aldergrim::LeavingPower& p) {
  if (const double* v = std::get_if<double>(&p)) return *v;
  return std::nullopt;
}
std::optional<double> number_of(const aldergrim::LaterVsLeaving& p) {
  if (const double* v = std::get_if<double>(&p)) return *v;
  return std::nullopt;
}

FactSpan span_of(const aldergrim::StrokeSnapshot& s) { return FactSpan{s.high, s.low, s.start_at, s.end_at}; }

// A first-buy reference of one chain: the chain's top level and the record.
struct FirstBuyEntry {
  // write_chain_references derives the child and grandchild levels from this one, so it is the
  // only level the entry needs.
  Period top;
  aldergrim::FirstBuySignal signal;
};

// A sell-side turn of one chain: the turn's level, its sell label and the record.
struct SellTurnEntry {
  // One step below the chain's top. The parent is not stored; write_chain_references gets it back
  // by stepping up again.
  Period level;
  // Decided at collection time. Empty means the turn does not count as a sell point; it is still
  // written, without a kind name.
  std::optional<protocol::SignalKind> label;
  aldergrim::SellSignal signal;
};

// Carries what one step of the section learns to a later one: the stage writer sets the flag, the
// collector fills the three lists, and the minute block reads all four. It lives for one call of
// write_signals_section.
struct SectionState {
  bool stages_written = false;
  std::vector<FirstBuyEntry> first_buys;
  std::vector<SellTurnEntry> sell_turns;
  std::vector<BeyondZdPoint> beyond_zd_5m;
};

// The next finer level. The cast relies on a level's index being equal to its enum value, and the
// finest level must not be passed in. The callers here start from week or day and step down at
// most twice.
Period below(Period level) { return static_cast<Period>(protocol::level_index(level) + 1); }

std::vector<BeyondZdPoint> beyond_zd_points(const CardState& card, Period level) {
  return collect_beyond_zd_points(card.levels.of(level), level);
}

// Finds the latest signal in one pass, so the span need not be sorted. An empty span writes no
// line at all.
void write_trigger_line(std::string& out, const CardState& card, std::span<const NestSignal> signals) {
  const NestSignal* latest = nullptr;
  for (const NestSignal& s : signals) {
    // With >= the later entry wins a tie: of two signals at the same minute, the second one in the
    // span is shown.
    if (latest == nullptr || s.at >= latest->at) latest = &s;
  }
  if (latest == nullptr) return;
  out += "触发" + format_level_time(Period::min1, latest->at, card.reference_date) + " · " +
         signal_label(latest->level, *latest, card.scale) + "\n";
}

// The stage events standing at the last bar, replayed from just before the earliest of them so that each
// carries when it was first seen and its age in bars. An event is dated by its centre's start.
std::vector<aldergrim::Observation> stage_observations(std::span<const aldergrim::AnalysisBar> bars) {
  // Without bars there is no last time, and the empty optional is passed on. The same empty value
  // stands for "no earlier bar" in the replay below.
  const std::optional<base::DateTime> last = bars.empty() ? std::nullopt : std::optional(bars.back().dt);
  std::vector<aldergrim::Observation> first = observe_level_bars(bars, last);
  if (first.empty()) return first;
  // The replay has to reach back to each event found in the first pass, so it starts from the
  // smallest centre start rather than from the first entry's.
  base::DateTime earliest = first.front().centre_start_at;
  for (const aldergrim::Observation& o : first) earliest = std::min(earliest, o.centre_start_at);
  // The binary search needs bars in ascending time order. It finds the first bar at or after the
  // earliest centre start, and the replay starts from the bar before it: if that centre starts at
  // bar 40, the start is the time of bar 39. At bar 0 nothing comes before, so the start stays
  // empty.
  const auto at = std::lower_bound(bars.begin(), bars.end(), earliest,
                                   [](const aldergrim::AnalysisBar& b, const base::DateTime& t) { return b.dt < t; });
  const std::optional<base::DateTime> start = at == bars.begin() ? std::nullopt : std::optional(std::prev(at)->dt);
  // The result of the second pass is what the caller gets; the first pass serves only to find the
  // start.
  return observe_level_bars(bars, start);
}

// There is no default case, so a compiler that warns about unhandled enumerators can point out a
// new kind. Until it has a case here, such a kind prints as empty text.
std::string_view stage_kind_label(aldergrim::StageKind kind) {
  switch (kind) {
    case aldergrim::StageKind::SecondBuy:
      return "二买";
    case aldergrim::StageKind::ThirdBuy:
      return "阶段三买";
    case aldergrim::StageKind::QuasiSecondBuy:
      return "类二买";
  }
  return "";
}

// Works through week, day, 30m and 5m, leaving 1m out. An observation that still stands takes
// three lines: its state and centre, the entry and departure, and the pullback. A fourth follows
// when a parent rebound is known.
void write_stage_observations(std::string& out, const CardState& card, SectionState& section) {
  const uint64_t scale = card.scale;
  const int64_t last = card.input.quote.last_scaled;
  const base::Date ref = card.reference_date;
  // The anchor is an engine price held as a double while the quote is a scaled integer, so the
  // anchor is scaled first to put both in the same unit.
  const auto distance = [&](double anchor) { return percent_text(engine_price_to_scaled(anchor, scale), last); };
  for (const Period level : {Period::week, Period::day, Period::min30, Period::min5}) {
    // This helper and the next capture the level of the current pass, so they have to stay inside
    // the loop.
    const auto time = [&](const base::DateTime& at) { return format_level_time(level, at, ref); };
    const auto segment = [&](const aldergrim::StrokeSnapshot& s) { return span_price_text(level, ref, scale, span_of(s)); };
    for (const aldergrim::Observation& o : stage_observations(card.levels.of(level))) {
      // A broken observation is skipped before stages_written is set. If there are only broken
      // ones, the minute block can still write its no-turn line.
      if (o.broken) continue;
      out += name_of(level) + " " + std::string(stage_kind_label(o.kind)) + " · 首次确认" +
             (o.first_seen_at ? time(*o.first_seen_at) : "—") + " · 阶段龄" +
             (o.bars_since ? std::to_string(*o.bars_since) : "—") + "根 · 已越回试起点: " +
             std::string(yes_no(o.reverse_beyond)) + " · 中枢" + time(o.centre_start_at) + "起 核心 zd" +
             engine_price_text(o.zd, scale) + " / zg" + engine_price_text(o.zg, scale) + " · 现价较zd" +
             distance(o.zd) + " / zg" + distance(o.zg) + "\n";
      out += "进入 " + segment(o.entry) + " · 离开 " + segment(o.departure);
      if (o.first_buy_leg) {
        out += " · 一买锚点 " + span_times_text(level, ref, span_of(*o.first_buy_leg)) + " 低" +
               engine_price_text(o.first_buy_leg->low, scale) + " · 现价较锚点低" + distance(o.first_buy_leg->low);
      }
      if (o.rebound) out += " · 反弹 " + segment(*o.rebound);
      // The leading newline ends the 进入 line, which the optional anchor and rebound parts above
      // may have lengthened.
      out += "\n回试 " + segment(o.last) + " · 现价较回试低" + distance(o.last.low) + " / 回试高" +
             distance(o.last.high) + " / 离开高" + distance(o.departure.high) + "\n";
      // The parent pullback appears only next to a parent rebound. A rebound that has no pullback
      // yet shows a dash in its place.
      if (o.prior_rebound) {
        out += "母级反弹 " + segment(*o.prior_rebound) + " · 母级回试 " +
               (o.prior_last ? segment(*o.prior_last) : std::string("—")) + "\n";
      }
      section.stages_written = true;
    }
  }
}

// Collecting is kept apart from writing: the lines of these references come after the minute
// block, but that block must already know whether there are any.
void collect_chain_references(const CardState& card, SectionState& section) {
  // Gathered for the minute block, whose sell turn is at 5m and needs the points of that level for
  // its label.
  section.beyond_zd_5m = beyond_zd_points(card, Period::min5);
  for (const Period top : {Period::week, Period::day}) {
    const std::optional<aldergrim::SignalSet> set =
        analyze_level_chain(card.symbol, level_chain_of(top).periods(), card.levels);
    // A chain without a result adds nothing, and the other chain is still examined.
    if (!set) continue;
    // The record is copied into the entry because set ends with this pass of the loop.
    if (set->first_buy) section.first_buys.push_back({top, *set->first_buy});
    if (set->sell) {
      // The sell turn belongs to the level under the chain's top, so the points used for its label
      // must come from that level too. For the week chain both are taken at the day level.
      const Period turn = below(top);
      section.sell_turns.push_back({turn, sell_label(*set->sell, beyond_zd_points(card, turn)), *set->sell});
    }
  }
}

// Converts the two engine records to segment summaries and passes them on with their contexts. The
// child context must exist, while the grandchild pointer may be null and either record may be
// empty.
void write_nest_pair(std::string& out, CardLevelContext& child, CardLevelContext* grandchild,
                     const std::optional<aldergrim::LowerCheck>& middle, const std::optional<aldergrim::Divergence>& lower,
                     uint8_t child_centre, std::string_view prefix) {
  const std::optional<SegmentSummary> child_record = middle ? std::optional(middle_nest_record(*middle)) : std::nullopt;
  const std::optional<SegmentSummary> grandchild_record =
      lower ? std::optional(child_nest_record(*lower)) : std::nullopt;
  nest_reference_lines(out, child, grandchild, child_record, grandchild_record, child_centre_state(child_centre), prefix);
}

}  // namespace

// The sell kind of a turn that counts as a sell point, none otherwise: the one rule the chart, the alerts
// and the card share.
std::optional<protocol::SignalKind> sell_label(const aldergrim::SellSignal& signal, std::span<const BeyondZdPoint> points) {
  // Admission is decided from the candidate alone. The points beyond zd are used only afterwards,
  // for the kind, so they cannot turn a refused candidate into a sell point.
  const SellCandidate candidate = sell_candidate(signal);
  if (!sell_candidate_admitted(candidate)) return std::nullopt;
  return sell_candidate_kind(candidate, points);
}

// "{top} {title}{state} · …" of a first-buy reference, then its nest lines.
void write_first_buy(std::string& out, const CardState& card, CardLevelContext& top, CardLevelContext* child,
                     CardLevelContext* grandchild, const aldergrim::FirstBuySignal& s, std::string_view title,
                     Period low_time_level) {
  // Shared by the 30m reference of the minute block and the week and day chains. Both callers pass
  // the grandchild's level as low_time_level, so the low is dated at the finest level of the
  // three: 1m under 30m, 30m under week.
  const uint64_t scale = card.scale;
  const FactCentre centre{s.zd, s.zg, s.dd, s.gg, s.members, s.centre_start};
  // Below two descending centres the text is the fixed 盘整背驰(1中枢), so a count of 0 reads the same
  // as 1. From two on the real count is printed, such as 趋势背驰(2中枢).
  out += name_of(top.level) + " " + std::string(title) + std::string(state_label(s.state)) + " · " +
         (s.descending_centres < 2 ? std::string("盘整背驰(1中枢)")
                                   : "趋势背驰(" + std::to_string(s.descending_centres) + "中枢)") +
         " · 中枢" + centre_text(top, centre) + " · 离" + span_label(top, s.leaving_start, s.leaving_end) +
         (s.leaving_is_last ? "(行)" : "") + "低" + engine_price_text(s.parent_low_price, scale) + " 面" +
         ratio_text(s.leaving_power) + " 面积比" + ratio_text(s.power_ratio) + " · 最低" +
         engine_price_text(s.low.price, scale) + "@" + format_level_time(low_time_level, s.low.dt, card.reference_date) +
         " 距现价" + percent_text(engine_price_to_scaled(s.low.price, scale), card.input.quote.last_scaled) + "\n";
  // A missing child level costs only the nest lines; the reference line above is already written.
  if (child != nullptr) {
    write_nest_pair(out, *child, grandchild, s.middle, s.child, s.child_centre,
                    name_of(child->level) + " 在" + name_of(top.level) + "下离内");
  }
}

// "{level} 卖侧转折{label} · …" of a sell-side turn inside the parent's rise, then the parent's departure
// lines and the child's nest line.
void write_sell_turn(std::string& out, const CardState& card, CardLevelContext& turn, Period parent, Period child_level,
                     CardLevelContext* child, const aldergrim::SellSignal& s, std::optional<protocol::SignalKind> label) {
  const std::string level = name_of(turn.level);
  std::string state;
  // States 3 and 4 say which level's top fractal confirmed them: the turn's own level for 3, the
  // child's for 4. For a day turn with a 30m child, state 4 therefore names 30m. Other states use
  // the shared label table.
  if (s.sell_state == 3) {
    state = "分型已确认(" + level + "顶分型确认)";
  } else if (s.sell_state == 4) {
    state = "已触发(" + name_of(child_level) + "走势完成顶分型确认)";
  } else {
    state = state_label(s.sell_state);
  }
  out += level + " 卖侧转折" + (label ? " " + std::string(signal_kind_name(*label)) : std::string()) + " · " + state +
         " · " + span_label(turn, s.up_start, s.up_end) + "高" + engine_price_text(s.up_end_price, card.scale) + "@" +
         format_level_time(turn.level, s.up_end, card.reference_date) + " 面" + ratio_text(s.up_power) + " · " + level +
         " 背驰: " + std::string(yes_no(s.divergence)) + " · " + level + " 高点降低: " +
         std::string(yes_no(s.lower_high)) + " · " + name_of(parent) + "上涨内" + level + "走势完成: " +
         std::string(yes_no(s.middle_top_divergence)) + "\n";
  departure_segment_lines(out, departure_segments(s), parent, card.reference_date, card.scale);
  // The nest line needs both the engine's record and the child level's context; with one of them
  // missing it is left out.
  if (s.child && child != nullptr) {
    segment_pair_line(out, *child, name_of(child->level) + " 在" + level + "上涨内", child_nest_record(*s.child));
  }
}

namespace {

// Writes in a fixed order: third buy, the no-turn line, first buy, sell turn, then the 5m support.
void write_minute_block(std::string& out, CardState& card, const SectionState& section) {
  CardLevelContext* m30 = card.context(Period::min30);
  CardLevelContext* m5 = card.context(Period::min5);
  CardLevelContext* m1 = card.context(Period::min1);
  // The block needs the minute signals and all three contexts. If one is missing, a single line
  // replaces the whole block, and the dereferences below rely on this return.
  if (!card.minute_signals || m30 == nullptr || m5 == nullptr || m1 == nullptr) {
    out += "三级信号缺已收线K\n";
    return;
  }
  const aldergrim::SignalSet& set = *card.minute_signals;
  const uint64_t scale = card.scale;
  const int64_t last = card.input.quote.last_scaled;
  // The chain references count here although their lines come later, because the no-turn line
  // would contradict them.
  const bool written_before = !section.first_buys.empty() || !section.sell_turns.empty() || section.stages_written;

  bool third_buy_written = false;
  if (const auto& t = set.third_buy) {
    out += "30m 三买区间套" + std::string(state_label(t->state)) + " · " + span_label(*m30, t->leaving_start, t->leaving_end) +
           "高" + engine_price_text(t->leaving_high, scale) + " " + (t->new_extreme == 1 ? "创新高" : "未创新高") + " 面" +
           ratio_text(t->leaving_power) + " 比" + ratio_text(t->leaving_vs_entering) + " · 回试低" +
           engine_price_text(t->low.price, scale) + "@" + format_level_time(Period::min1, t->low.dt, card.reference_date) +
           " 守zg" + engine_price_text(t->zg, scale) + "\n";
    // The starting price goes first in both calls: from the last price to the departure high, then
    // from the pullback low to the last price.
    out += "空间 距离开高" + percent_text(last, engine_price_to_scaled(t->leaving_high, scale)) + " · 自回试低" +
           percent_text(engine_price_to_scaled(t->low.price, scale), last) + "\n";
    write_nest_pair(out, *m5, m1, t->middle, t->child, t->child_centre, "5m 在30m回试内");
    third_buy_written = true;
  }
  // Written only when there is no stage, no chain reference and none of the three minute signals.
  // The 5m support is not part of the test, so it can still follow this line.
  if (!written_before && !set.third_buy && !set.first_buy && !set.sell) push_no_turn_line(out);
  if (set.first_buy) write_first_buy(out, card, *m30, m5, m1, *set.first_buy, "下跌背驰参考", Period::min1);
  if (set.sell) {
    write_sell_turn(out, card, *m5, Period::min30, Period::min1, m1, *set.sell, sell_label(*set.sell, section.beyond_zd_5m));
  }
  if (const auto& support = set.middle_last_low) {
    const std::string time = format_level_time(Period::min5, support->dt, card.reference_date);
    // When the support has the same price as the pullback low printed above, only its time is
    // added. The flag is tested first because set.third_buy may be dereferenced only if that
    // signal exists.
    if (third_buy_written && support->price == set.third_buy->low.price) {
      out += "5m 支撑同回试价@" + time + "\n";
    } else {
      const int64_t price = engine_price_to_scaled(support->price, scale);
      out += "5m 支撑" + protocol::format_scaled_price(price, scale) + "@" + time + " 距现价" + percent_text(last, price) +
             "\n";
    }
  }
}

void write_chain_references(std::string& out, CardState& card, const SectionState& section) {
  for (const FirstBuyEntry& e : section.first_buys) {
    CardLevelContext* top = card.context(e.top);
    // Without a context for the top level the reference is dropped. A missing child or grandchild
    // is passed on as null instead, and costs only its own lines.
    if (top == nullptr) continue;
    const Period child = below(e.top);
    const Period grandchild = below(child);
    write_first_buy(out, card, *top, card.context(child), card.context(grandchild), e.signal, "一买背驰参考", grandchild);
  }
  for (const SellTurnEntry& e : section.sell_turns) {
    CardLevelContext* turn = card.context(e.level);
    if (turn == nullptr) continue;
    // Undoes the step taken by below() in collect_chain_references. The level is never a chain's
    // top there, so there is always a parent: a 30m turn gets day.
    const Period parent = static_cast<Period>(protocol::level_index(e.level) - 1);
    const Period child = below(e.level);
    write_sell_turn(out, card, *turn, parent, child, card.context(child), e.signal, e.label);
  }
}

}  // namespace

SegmentSummary middle_nest_record(const aldergrim::LowerCheck& check) {
  SegmentSummary out;
  out.area_ratio = check.ratio;
  // The test is for this one marker, not for a number. With a different marker the entry keeps its
  // centre and times and only its area is empty.
  if (!std::holds_alternative<aldergrim::NoEnteringStroke>(check.entering_power)) {
    out.entry = SegmentEntry{
        .centre = FactCentre{check.core_low, check.core_high, check.outer_low, check.outer_high, check.members,
                             check.centre_start},
        .start = check.entering_start,
        .end = check.entering_end,
        .area = number_of(check.entering_power)};
  }
  // The departure is decided separately from the entry, so a summary can hold either one without
  // the other.
  if (!std::holds_alternative<aldergrim::NotExamined>(check.leaving_power)) {
    out.departure = SegmentDeparture{.start = check.leaving_start,
                                     .end = check.leaving_end,
                                     .in_progress = check.leaving_is_last,
                                     .area = number_of(check.leaving_power)};
  }
  out.confirmed_at = check.confirmed_at;
  // 0 means no and 1 means yes. From 2 on new_extreme stays unset, so an undecided check is not
  // shown as a "no".
  if (check.extreme_beyond < 2) out.new_extreme = check.extreme_beyond == 1;
  return out;
}

// Unlike middle_nest_record this fills both entry and departure without a test, since a divergence
// compares an entering with a leaving stroke and has both.
SegmentSummary child_nest_record(const aldergrim::Divergence& d) {
  SegmentSummary out;
  out.area_ratio = d.ratio;
  out.entry = SegmentEntry{
      .centre = FactCentre{d.core_low, d.core_high, d.outer_low, d.outer_high, d.members, d.centre_start},
      .start = d.entering_start,
      .end = d.entering_end,
      .area = d.entering_power};
  out.departure = SegmentDeparture{
      .start = d.leaving_start, .end = d.leaving_end, .in_progress = d.leaving_is_last, .area = d.leaving_power};
  out.confirmed_at = d.confirmed_at;
  // A divergence leaves its centre to a new extreme by definition.
  out.new_extreme = true;
  return out;
}

// 0 is a finding of its own, that there is no centre, and differs from the empty result given for
// values other than 0 and 1.
std::optional<ChildCentreState> child_centre_state(uint8_t child_centre) {
  if (child_centre == 1) return ChildCentreState::unfinished;
  if (child_centre == 0) return ChildCentreState::none;
  return std::nullopt;
}

// Without a setup both parts of the summary stay empty. With one the segment is always filled,
// while the rally depends on a later move.
DepartureSegmentSummary departure_segments(const aldergrim::SellSignal& sell) {
  DepartureSegmentSummary out;
  if (!sell.setup) return out;
  const aldergrim::PowerCheck& p = sell.setup->power;
  out.segment = UpwardDepartureSegment{.start = p.leaving_start,
                                       .end = p.leaving_end,
                                       .high = p.leaving_high,
                                       .new_high = p.new_extreme == 1,
                                       .area = p.leaving_power,
                                       .area_ratio = p.leaving_vs_entering};
  // later_higher is read only when there was a later move. If that move has no numeric ratio, the
  // rally is kept and its ratio left empty.
  if (!std::holds_alternative<aldergrim::NoLaterMove>(sell.setup->later_vs_leaving)) {
    out.rally = RallyComparison{.new_high = sell.setup->later_higher,
                                .area_ratio = number_of(sell.setup->later_vs_leaving)};
  }
  return out;
}

// The order of the calls matters because they share one SectionState. The stages and the chain
// references have to be settled before the minute block, which takes its no-turn decision and the
// 5m points from them. The chain lines come last.
void write_signals_section(CardState& card, std::string& out, std::span<const NestSignal> signals) {
  out += "## 信号与空间\n";
  write_trigger_line(out, card, signals);
  SectionState section;
  write_stage_observations(out, card, section);
  collect_chain_references(card, section);
  write_minute_block(out, card, section);
  write_chain_references(out, card, section);
}

}  // namespace strovant::chan::card
