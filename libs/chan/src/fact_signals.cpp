/*
 * Builds the lines that set the segment entering a centre against the one leaving it, using the
 * labels and number texts of fact_levels. segment_pair_line writes one level, and
 * nest_reference_lines puts a child level's line under its parent's, titled by where it sits in
 * the parent. Spans are named through span_label, which can mark strokes as referenced, so those
 * contexts are passed as mutable.
 */
#include "chan/fact_signals.hpp"

namespace strovant::chan {

namespace {

std::string_view new_high_text(bool new_high) { return new_high ? "创新高" : "未创新高"; }

}  // namespace

// Names the centre by its start time and no stroke, so a const context is enough.
std::string centre_text(const LevelFactContext& ctx, const FactCentre& centre) {
  const auto price = [&](double p) { return engine_price_text(p, ctx.price_scale); };
  return format_level_time(ctx.level, centre.start_at, ctx.reference_date) + " 起" + std::to_string(centre.members) +
         "笔 核心" + price(centre.zd) + "/" + price(centre.zg) + " 外围" + price(centre.dd) + "/" + price(centre.gg);
}

// The summary decides the shape. An entry with a departure shows both areas and their ratio; an
// entry alone is awaiting departure; a departure alone has no centre, so only its own area is
// given. With neither, the title is followed directly by the confirmation.
void segment_pair_line(std::string& out, LevelFactContext& ctx, std::string_view title, const SegmentSummary& summary) {
  out += title;
  out += " ";
  if (summary.entry) {
    const SegmentEntry& entry = *summary.entry;
    out += centre_text(ctx, entry.centre) + " · 入" + span_label(ctx, entry.start, entry.end) + " 面" +
           ratio_text(entry.area) + " · ";
    if (summary.departure) {
      const SegmentDeparture& d = *summary.departure;
      out += "离" + span_label(ctx, d.start, d.end) + (d.in_progress ? "(行)" : "") + " 面" + ratio_text(d.area) +
             " · 离入面积比" + ratio_text(summary.area_ratio);
      // The test asks whether the answer is known and the dereference reads it; an unknown answer
      // is left out, not shown as no.
      if (summary.new_extreme) out += *summary.new_extreme ? " · 新极值 是" : " · 新极值 否";
    } else {
      out += "待离开";
    }
  } else if (summary.departure) {
    const SegmentDeparture& d = *summary.departure;
    out += "无中枢 · 计入笔" + span_label(ctx, d.start, d.end) + " 面" + ratio_text(d.area);
  }
  // Both branches end the line, so each path above yields one newline.
  if (summary.confirmed_at) {
    out += " · 分型确认" + format_level_time(ctx.level, *summary.confirmed_at, ctx.reference_date) + "\n";
  } else {
    out += " · 分型待确认\n";
  }
}

void nest_reference_lines(std::string& out, LevelFactContext& parent, LevelFactContext* child,
                          const std::optional<SegmentSummary>& parent_summary,
                          const std::optional<SegmentSummary>& child_summary,
                          std::optional<ChildCentreState> child_centre_state, std::string_view title) {
  // The child's title must use the same word as the parent's line: a parent without an entry
  // speaks of a counted stroke, not a departure segment. Without a parent summary this default
  // stays.
  std::string_view word = "离开段";
  if (parent_summary) {
    segment_pair_line(out, parent, title, *parent_summary);
    if (!parent_summary->entry) word = "计入笔";
  }
  if (child == nullptr) return;
  const std::string child_title =
      std::string(protocol::period_text(child->level)) + " 在" + std::string(protocol::period_text(parent.level)) + std::string(word) + "内";
  // A full child summary takes precedence over the bare centre state; with neither, no child line
  // appears.
  if (child_summary) {
    segment_pair_line(out, *child, child_title, *child_summary);
  } else if (child_centre_state) {
    out += child_title + (*child_centre_state == ChildCentreState::unfinished ? "有中枢，未完成" : "无中枢") + "\n";
  }
}

void departure_segment_lines(std::string& out, const DepartureSegmentSummary& summary, protocol::Period level,
                             base::Date reference_date, uint64_t price_scale) {
  // The comparison relies on the order of the Period enumerators: levels placed after min30 write
  // nothing.
  if (level > protocol::Period::min30 || !summary.segment) return;
  const std::string name(protocol::period_text(level));
  const UpwardDepartureSegment& s = *summary.segment;
  out += name + "向上离开段 " + format_level_time(level, s.start, reference_date) + "→" +
         format_level_time(level, s.end, reference_date) + " 高" + engine_price_text(s.high, price_scale) + " · " +
         std::string(new_high_text(s.new_high)) + " · 面" + ratio_text(s.area) + " · 离入面积比" +
         ratio_text(s.area_ratio) + "\n";
  // The rally is measured against the segment above, so its line appears only after that one.
  if (summary.rally) {
    out += name + "上涨段对离开段 · " + std::string(new_high_text(summary.rally->new_high)) + " · 面积比" +
           ratio_text(summary.rally->area_ratio) + "\n";
  }
}

void push_no_turn_line(std::string& out) { out += "当前无三级转折\n"; }

}  // namespace strovant::chan
