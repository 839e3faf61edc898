// The card's structure sections: the level blocks, the forming week, the child-level texts and the raw
// bar tail window.
#include <algorithm>
#include <limits>
#include <memory>

#include "aldergrim/analyzer.hpp"
#include "chan/engine_input.hpp"
#include "fact_card_parts.hpp"
#include "protocol/decimal.hpp"
#include "reading_memo.hpp"

namespace strovant::chan::card {

namespace {

using protocol::Period;

// Runs from coarse to fine, so the entry after a level is its child. The position is shared with
// card.records and the child texts, and records[0] and records[1] are used directly as week and
// day. A change of order here has to be made there as well.
constexpr Period kLevels[] = {Period::week, Period::day, Period::min30, Period::min5, Period::min1};
constexpr std::string_view kJoin = " · ";

std::string name_of(Period level) { return std::string(level_name(level)); }

bool high_level(Period level) { return level == Period::week || level == Period::day; }

// Stops at the limits of int64_t, as signed overflow would be undefined. A sum can overflow only
// when both numbers have the same sign, so the sign of b alone tells which limit to return.
int64_t add_volume(int64_t a, int64_t b) {
  int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  return sum;
}

// Brings the unfinished stroke and the after-extreme record into the type append_stroke_row takes.
// The confirmed flag is not copied, so callers pass the row's label themselves instead of deriving
// it.
template <typename Record>
aldergrim::LevelStroke as_stroke_row(const Record& r) {
  aldergrim::LevelStroke s;
  s.power = r.power;
  s.start_price = r.start_price;
  s.end_price = r.end_price;
  s.dif_extreme = r.dif_extreme;
  s.start_at = r.start_at;
  s.end_at = r.end_at;
  s.direction = r.direction;
  return s;
}

void write_fractal_line(std::string& out, const CardLevelContext& ctx) {
  const auto& marks = ctx.level_analysis().fractals;
  if (marks.empty()) return;
  // Week and day show the newest mark, the lower levels up to three. With ten marks at 5m the loop
  // covers 7, 8 and 9, oldest first. Taking the smaller of the two numbers also keeps marks.size()
  // - shown from wrapping below zero.
  const std::size_t shown = std::min<std::size_t>(high_level(ctx.level) ? 1 : 3, marks.size());
  std::string items;
  for (std::size_t i = marks.size() - shown; i < marks.size(); ++i) {
    const aldergrim::LevelFractal& f = marks[i];
    if (!items.empty()) items += kJoin;
    items += f.is_top ? "顶" : "底";
    items += engine_price_text(f.price, ctx.price_scale) + "@" + format_level_time(ctx.level, f.at, ctx.reference_date) +
             "→" + (f.confirmed_at ? format_level_time(ctx.level, *f.confirmed_at, ctx.reference_date) : "待确认");
  }
  out += "分型 " + items + "\n";
}

// The child class labels, in the order their counts are written.
struct Label {
  // Compared as a whole string with the code that the engine reports.
  std::string_view code;
  std::string_view label;
};
// full_child_text counts by walking this table. A zone that is not in it gets no count, though its
// items are still listed under the raw code.
constexpr Label kClassLabels[] = {
    {aldergrim::kZoneCrossesLastStart, "跨起"},        {aldergrim::kZoneInsideLast, "末笔内"},
    {aldergrim::kZoneCrossesLastEnd, "跨止"},          {aldergrim::kZoneInsideUnfinished, "候选内"},
    {aldergrim::kZoneCrossesUnfinishedExtreme, "跨极值"}, {aldergrim::kZoneAfterExtreme, "极值后"},
    {aldergrim::kZoneAfterLast, "末笔后"},
};
constexpr Label kBoundaryLabels[] = {
    {"last_end", "末笔止"}, {"unfinished_extreme", "候选极值"}, {"last_start", "末笔起"}};
constexpr Label kReasonLabels[] = {
    {"child_ends_before", "子K提前结束"},
    {"last_end_no_child_bar", "末笔终点缺子K"},
    {"last_start_no_child_bar", "末笔起点缺子K"},
    {"unfinished_extreme_no_child_bar", "候选极值缺子K"},
};

// An unknown code is returned unchanged, so it shows up on the card instead of disappearing.
std::string label_of(std::span<const Label> table, std::string_view code) {
  for (const Label& l : table) {
    if (l.code == code) return std::string(l.label);
  }
  return std::string(code);
}

// Unlike label_of, an unknown reason becomes a fixed general text and its code is not shown.
std::string reason_label(std::string_view reason) {
  for (const Label& l : kReasonLabels) {
    if (l.code == reason) return std::string(l.label);
  }
  return "覆盖未就绪";
}

// Strokes with an index use the same reference label as elsewhere on the card. What is left after
// the three tests is named by its start and end times, which need no index.
std::string item_text(CardLevelContext& child, const aldergrim::ChildPosition& item) {
  if (item.kind == "after_extreme") return "极值后";
  if (item.kind == "unfinished") return "候选";
  if (item.kind == "stroke" && item.index) return stroke_ref_label(child, {aldergrim::SpanKind::Stroke, *item.index});
  return "中枢" + format_level_time(child.level, item.start_at, child.reference_date) + "→" +
         format_level_time(child.level, item.end_at, child.reference_date);
}

std::string comparison_list(CardLevelContext& child, const std::vector<aldergrim::LevelComparison>& list) {
  std::string out;
  for (const aldergrim::LevelComparison& c : list) {
    if (!out.empty()) out += "；";
    out += comparison_label(c.name) + " " + comparison_row(child, c);
  }
  return out;
}

// Besides building the text, this marks strokes in the child's context. It therefore has to run
// before the child's own table is written, or those rows would be missing from it.
std::string full_child_text(const aldergrim::LevelAnalysis& parent, const aldergrim::ChildReading& reading,
                            CardLevelContext& child) {
  const auto* placement = std::get_if<aldergrim::ChildPlacement>(&reading.placement);

  // The child strokes that lie in the parent's last stroke join the child's table.
  std::optional<base::DateTime> from;
  if (!parent.strokes.empty()) from = parent.strokes.back().start_at;
  if (placement != nullptr && placement->boundaries.last_start) {
    // The placement can only move the start earlier. If the last stroke starts at 10:30 and the
    // placement says 10:00, marking begins at 10:00.
    if (!from || *placement->boundaries.last_start < *from) from = placement->boundaries.last_start;
  }
  if (from) {
    const auto& strokes = child.level_analysis().strokes;
    for (std::size_t i = 0; i < strokes.size(); ++i) {
      // The end time is compared, not the start, so a stroke already running at that moment is
      // included: with a start of 10:00, a child stroke from 09:40 to 10:20 is marked.
      if (strokes[i].end_at >= *from) child.referenced_strokes.insert(i);
    }
  }

  std::string out = "次级别 " + name_of(child.level) + " 分区";
  if (placement == nullptr) {
    out += "不可定位（" + reason_label(std::get<aldergrim::ChildPlacementMissing>(reading.placement).reason) + "）";
  } else {
    if (reading.starts_after) out += " 起于" + label_of(kBoundaryLabels, *reading.starts_after) + "后";
    for (const Label& cls : kClassLabels) {
      // The counts cover all positions, while the list below stops at six, so they can add up to
      // more than the items shown.
      const auto count = std::count_if(placement->positions.begin(), placement->positions.end(),
                                       [&](const aldergrim::ChildPosition& p) { return p.zone == cls.code; });
      if (count != 0) out += " " + std::string(cls.label) + std::to_string(count);
    }
    const auto& items = placement->positions;
    if (items.empty()) {
      out += " 无对象";
    } else {
      std::string listed;
      // Lists the last six items: with nine, the loop runs from 3 to 8. The size is tested before
      // subtracting because an unsigned result below zero would wrap to a huge index.
      for (std::size_t i = items.size() > 6 ? items.size() - 6 : 0; i < items.size(); ++i) {
        const aldergrim::ChildPosition& item = items[i];
        if (!listed.empty()) listed += ' ';
        listed += item_text(child, item) + "@" + label_of(kClassLabels, item.zone);
        const std::string_view zone = item.zone;
        // "crosses_" has eight characters, and what follows it names the boundary that the zone
        // label already mentions. A zone crosses_last_end gives last_end, so only other crossed
        // boundaries are added in brackets.
        const std::string_view named = zone.starts_with("crosses_") ? zone.substr(8) : std::string_view{};
        for (const std::string& boundary : item.crossed) {
          if (boundary != named) listed += "(跨" + label_of(kBoundaryLabels, boundary) + ")";
        }
      }
      out += kJoin;
      out += listed;
    }
  }

  // The table holds pointers to the optionals, so no crossing record is copied. Its order is the
  // order of the texts on the card.
  const std::pair<std::string_view, const std::optional<aldergrim::ChildCrossing>*> checks[] = {
      {"末笔", &reading.last_crossing}, {"候选", &reading.unfinished_crossing}, {"极值后", &reading.after_crossing}};
  for (const auto& [label, check] : checks) {
    if (!*check) continue;
    const aldergrim::ChildCrossing& c = **check;
    // Without a child bar at the extreme there is no located price to compare, so the remaining
    // checks are skipped for this entry.
    if (!c.located) {
      out += " · " + std::string(label) + "极值缺子K";
      continue;
    }
    // A missing located time is taken to be the point's own time, so that it does not count as a
    // difference in the next test.
    const base::DateTime located_at = c.located_at.value_or(c.point_at);
    // The child's extreme is printed only if its price or time differs from the parent's. An exact
    // match adds nothing.
    if (c.located_price != c.point_price || located_at != c.point_at) {
      out += " · " + std::string(label) + "极值→" + point_text(child, c.located_price, located_at);
    }
    if (c.crossing) out += " · " + std::string(label) + "子极值被" + stroke_ref_label(child, *c.crossing) + "越过";
  }

  // The second line needs at least one comparison, which keeps its heading from standing alone.
  // Each list is tested again below, since one of them may be empty.
  if (!reading.inside_last.empty() || !reading.inside_unfinished.empty()) {
    out += "\n次级别 " + name_of(child.level) + " 内部力度";
    if (reading.starts_after) out += "(起于" + label_of(kBoundaryLabels, *reading.starts_after) + "后)";
    if (!reading.inside_last.empty()) out += " · 末笔内: " + comparison_list(child, reading.inside_last);
    if (!reading.inside_unfinished.empty()) out += " · 候选内: " + comparison_list(child, reading.inside_unfinished);
  }
  return out;
}

// Writes the week so far and then checks whether it would complete a fractal, by comparing the
// last fractal of the closed weeks with the last one after the forming week is added.
void write_forming_week_line(const CardState& card, std::string& out, const FormingWeekBar& week) {
  const uint64_t scale = card.scale;
  out += "本周进行中(未收盘) " + format_level_time(Period::week, week.at, card.reference_date) + " " +
         price_text(week.open_scaled, scale) + "/" + price_text(week.high_scaled, scale) + "/" +
         price_text(week.low_scaled, scale) + "/" + price_text(week.close_scaled, scale);
  // Does the forming week make a new weekly fractal?
  const std::vector<aldergrim::AnalysisBar>& closed = card.engine_bars(0);
  // Turns scaled integers back into engine prices: at a scale of 1000, 12340 becomes 12.34. The
  // volume is a share count and is not divided.
  const double s = static_cast<double>(scale);
  const aldergrim::AnalysisBar forming{.high = static_cast<double>(week.high_scaled) / s,
                                       .low = static_cast<double>(week.low_scaled) / s,
                                       .close = static_cast<double>(week.close_scaled) / s,
                                       .volume = static_cast<double>(week.volume_shares),
                                       .dt = week.at};
  // The closed weeks' analyzer with the forming week pushed after them is the analyzer of both lists.
  const std::shared_ptr<const aldergrim::Analyzer> closed_analyzer = kept_analyzer(closed);
  // The kept analyzer is shared and const, so the unfinished week is pushed into a copy. Otherwise
  // a bar that still changes would end up among the closed weeks.
  aldergrim::Analyzer with_week = *closed_analyzer;
  with_week.push_bar(forming);
  const auto a = aldergrim::all_fractals(*closed_analyzer);
  const auto b = aldergrim::all_fractals(with_week);
  // Only the last fractals are compared, by time and by side. The week counts as forming a new one
  // if there was none before or if either of the two differs.
  if (!b.empty() && (a.empty() || a.back().dt != b.back().dt || a.back().is_top != b.back().is_top)) {
    const aldergrim::Fractal& f = b.back();
    const std::string price = price_text(engine_price_to_scaled(f.price, scale), scale);
    const std::string time = format_level_time(Period::week, f.dt, card.reference_date);
    out += f.is_top ? " · 已现周线顶分型雏形(顶" + price + "@" + time + "，不破该高点周五收盘确认)"
                    : " · 已现周线底分型雏形(底" + price + "@" + time + "，不破该低点周五收盘确认)";
  }
  out += "\n";
}

// The five numbers have the same type, so a swapped pair would still compile. They go in as open,
// high, low, close, volume, the order named in the heading of the tail window.
std::string bar_fields(const CardState& card, Period level, const base::DateTime& at, int64_t open, int64_t high,
                       int64_t low, int64_t close, int64_t volume) {
  const uint64_t scale = card.scale;
  return format_level_time(level, at, card.reference_date) + " " + price_text(open, scale) + "/" +
         price_text(high, scale) + "/" + price_text(low, scale) + "/" + price_text(close, scale) + " " +
         std::to_string(volume);
}

}  // namespace

// Expects a level whose analysis is ready, which write_structure_section checks before the call.
// The benchmark form is shorter: it treats the level like week or day and leaves out the fractal
// line and the after-extreme row.
void write_level_block(std::string& out, CardLevelContext& ctx, bool benchmark_form) {
  const bool high = benchmark_form || high_level(ctx.level);
  const std::vector<aldergrim::LevelCentre> centres = centre_lines(ctx, out, high ? 2 : 3);
  out += power_ratio_line(ctx);
  if (!benchmark_form) write_fractal_line(out, ctx);
  // The selection comes before the loop over referenced_strokes, since that set decides which rows
  // are printed. It also holds the strokes that full_child_text inserted for the parent.
  select_table_strokes(ctx, high, centres);
  const aldergrim::LevelAnalysis& a = ctx.level_analysis();
  for (const std::size_t i : ctx.referenced_strokes) {
    const aldergrim::LevelStroke& stroke = a.strokes[i];
    std::string_view label;
    // The extension is tested first, so a last stroke that is both extended and unconfirmed reads
    // 延 and not 未定.
    if (i + 1 == a.strokes.size() && a.extended == 1) {
      label = "延";
    } else if (!stroke.confirmed) {
      label = "未定";
    }
    append_stroke_row(out, ctx, label, stroke);
  }
  if (a.unfinished) append_stroke_row(out, ctx, "候选", as_stroke_row(*a.unfinished));
  if (!benchmark_form && a.after_extreme) append_stroke_row(out, ctx, "极值后", as_stroke_row(*a.after_extreme));
}

// Builds the week in two stages, first from the daily records and then from the quote if it brings
// a newer day. The result is empty when the weekly records already reach this week or when neither
// source adds anything.
std::optional<FormingWeekBar> forming_week_bar(const CardState& card) {
  const protocol::Quote& q = card.input.quote;
  const IsoWeek week = iso_week(card.reference_date);
  const auto& weekly = card.records[0];
  const protocol::RawBar* newest_week = weekly.empty() ? nullptr : weekly.back();
  if (newest_week != nullptr && iso_week(newest_week->dt.date()) >= week) return std::nullopt;

  std::optional<FormingWeekBar> bar;
  // The daily records ascend, so the week's days are the run at the end, after the last earlier week.
  const auto& daily = card.records[1];
  std::size_t first = daily.size();
  while (first > 0 && !(iso_week(daily[first - 1]->dt.date()) < week)) --first;
  for (std::size_t i = first; i < daily.size(); ++i) {
    const protocol::RawBar* d = daily[i];
    // The walk back stops only at an earlier week, so days after the reference week can still be
    // in the run and are passed over here.
    if (iso_week(d->dt.date()) != week) continue;
    if (newest_week != nullptr && !(d->dt > newest_week->dt)) continue;
    if (!bar) {
      bar = FormingWeekBar{d->dt, d->open_scaled, d->high_scaled, d->low_scaled, d->close_scaled, d->volume_shares};
    } else {
      // The open stays that of the first day. High and low widen, the volume adds up, and close
      // and time move on to the latest day.
      bar->high_scaled = std::max(bar->high_scaled, d->high_scaled);
      bar->low_scaled = std::min(bar->low_scaled, d->low_scaled);
      bar->volume_shares = add_volume(bar->volume_shares, d->volume_shares);
      bar->close_scaled = d->close_scaled;
      bar->at = d->dt;
    }
  }
  // Once there are daily records, the quote is used only if it is from a later date. With days up
  // to Tuesday, a Wednesday quote is added, but a Tuesday one would count that day's volume twice.
  // An open below 1 rules the quote out in both cases.
  const bool wanted = bar ? bar->at.date() < q.exchange_at.date() && q.open_scaled >= 1 : q.open_scaled >= 1;
  // A low of zero would win std::min and become the week's low, so each price must be at least 1.
  // The quote must also be newer than the last weekly record.
  const bool usable = q.high_scaled >= 1 && q.low_scaled >= 1 && q.last_scaled >= 1 &&
                      (newest_week == nullptr || q.exchange_at > newest_week->dt);
  if (wanted && usable) {
    if (bar) {
      bar->high_scaled = std::max(bar->high_scaled, q.high_scaled);
      bar->low_scaled = std::min(bar->low_scaled, q.low_scaled);
      bar->close_scaled = q.last_scaled;
      bar->volume_shares = add_volume(bar->volume_shares, q.volume_shares);
      bar->at = q.exchange_at;
    } else {
      // With no daily record for the week, as on its first trading day, the quote alone makes up
      // the bar.
      bar = FormingWeekBar{q.exchange_at, q.open_scaled, q.high_scaled, q.low_scaled, q.last_scaled, q.volume_shares};
    }
  }
  return bar;
}

// Entry p describes the child of kLevels[p], so the last entry, for 1m, stays empty. Calling this
// also marks strokes in the child contexts, so it has to come before the structure section is
// written.
std::array<std::string, 5> child_level_texts(CardState& card) {
  std::array<std::string, 5> texts;
  for (std::size_t p = 0; p + 1 < 5; ++p) {
    CardLevelContext* parent = card.context(kLevels[p]);
    CardLevelContext* child = card.context(kLevels[p + 1]);
    // Nothing is noted for a missing parent, because the structure section already writes 缺K under
    // that level.
    if (parent == nullptr) continue;
    if (child == nullptr) {
      texts[p] = "次级别 " + name_of(kLevels[p + 1]) + " 缺K";
      continue;
    }
    // This test comes after the one for a missing child, so the week still reports missing day
    // bars but never gets the full text.
    if (kLevels[p] == Period::week) continue;
    const aldergrim::LevelAnalysis& a = parent->level_analysis();
    // If the child reading was not computed, a note is given only for a ready parent. One that is
    // not ready already reads 笔未成 in its own block.
    if (const aldergrim::ChildReading* reading = a.child.computed()) {
      texts[p] = full_child_text(a, *reading, *child);
    } else if (a.status == "ready") {
      texts[p] = "次级别材料不足";
    }
  }
  return texts;
}

// Takes the child texts ready-made instead of building them in the loop, because building them
// marks rows of the levels below. By the time a level's table is written here, its marks are in
// place.
void write_structure_section(CardState& card, std::string& out, const std::array<std::string, 5>& child_texts) {
  out += "## 多级结构\n";
  out += "笔表 方向 起→止 起/止价 K数|+正/-负面积|终DIF/DEA/DIF极值|均量。力度比 面积|DIF极值比|价幅|均量|K数|回轴\n";
  for (std::size_t i = 0; i < 5; ++i) {
    const Period level = kLevels[i];
    out += "### " + name_of(level) + "\n";
    CardLevelContext* ctx = card.context(level);
    if (ctx == nullptr) {
      out += "缺K\n";
      continue;
    }
    if (ctx->level_analysis().status == "ready") {
      write_level_block(out, *ctx, false);
    } else {
      out += "收至" + format_level_time(level, ctx->level_analysis().last_bar_at, card.reference_date) + " · 笔未成\n";
    }
    // Stands outside the ready test, so the forming week is shown even when the closed weeks have
    // no strokes yet. Without a weekly context the loop has already moved on and the line is left
    // out.
    if (level == Period::week && card.forming_week) write_forming_week_line(card, out, *card.forming_week);
    if (!child_texts[i].empty()) out += child_texts[i] + "\n";
  }
}

void write_tail_window(const CardState& card, std::string& out) {
  out += "## 原始K尾窗（前复权 · 时刻 开/高/低/收 量）\n";
  for (std::size_t i = 0; i < 5; ++i) {
    const Period level = kLevels[i];
    const auto& records = card.records[i];
    // A forming week is enough to give the week a line, even when it has no closed records.
    const bool forming = level == Period::week && card.forming_week.has_value();
    if (records.empty() && !forming) continue;
    out += name_of(level);
    // 5m and 1m show their last two bars, the longer levels one. With 100 records and a tail of 2,
    // the loop starts at 98; with fewer records than the tail it starts at 0.
    const std::size_t tail = level == Period::min5 || level == Period::min1 ? 2 : 1;
    for (std::size_t k = records.size() > tail ? records.size() - tail : 0; k < records.size(); ++k) {
      const protocol::RawBar& b = *records[k];
      out += " · " + bar_fields(card, level, b.dt, b.open_scaled, b.high_scaled, b.low_scaled, b.close_scaled,
                                b.volume_shares);
    }
    // Comes after the closed bars, so the line stays in time order.
    if (forming) {
      const FormingWeekBar& w = *card.forming_week;
      out += " · 本周进行中(未收盘) " + bar_fields(card, Period::week, w.at, w.open_scaled, w.high_scaled, w.low_scaled,
                                                   w.close_scaled, w.volume_shares);
    }
    out += "\n";
  }
}

}  // namespace strovant::chan::card
