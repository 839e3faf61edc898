// The small formatters of the fact card: one level's engine records turned into the card's lines (time
// and price texts, ratio and percent texts, stroke labels, stroke-table rows, comparison cells, the
// power-ratio line and the centre lines). The assistant reads these lines, so every word, arrow and
// separator below is part of what the card promises: "→" between two times, " · " between clauses and
// "—" for a missing number.
//
// Prices are engine floats; they are shown as scaled prices (round(price × scale), half away from zero)
// with 2 decimals at scale 100 and 3 at scale 1000.
//
// Every stroke a line names by its label is added to the context's referenced strokes, so the card's
// stroke table lists every stroke its lines mention. A context belongs to one card being built on one
// thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "aldergrim/levels_child.hpp"
#include "aldergrim/levels_state.hpp"
#include "base/date_time.hpp"
#include "protocol/period.hpp"

namespace strovant::chan {

// round(price × scale), half away from zero, saturating at the 64-bit limits; not-a-number gives 0.
int64_t engine_price_to_scaled(double price, uint64_t price_scale);
// The engine price as the card shows it: "12.35" at scale 100, "1.235" at scale 1000.
std::string engine_price_text(double price, uint64_t price_scale);
// engine_price_text appended to `out`.
void append_engine_price(std::string& out, double price, uint64_t price_scale);
// protocol::format_scaled_price(value, price_scale) appended to `out`.
void append_scaled_price(std::string& out, int64_t value, uint64_t price_scale);

// One level as the card sees it. `analysis` must outlive the context.
struct LevelFactContext {
  const aldergrim::LevelAnalysis* analysis = nullptr;
  uint64_t price_scale = 100;
  std::set<std::size_t> referenced_strokes;  // stroke indices the card lists in its stroke table
  base::Date reference_date;                 // the date of the quote's exchange time: the card's "today"
  protocol::Period level = protocol::Period::day;

  const aldergrim::LevelAnalysis& level_analysis() const { return *analysis; }
};

// A span of prices between two times.
struct FactSpan {
  double high = 0;
  double low = 0;
  base::DateTime start;
  base::DateTime end;
};

// "%m-%d" / "%y-%m-%d" on the weekly and daily levels (the year shown outside the reference year);
// "%H:%M" / "%m-%d %H:%M" / "%y-%m-%d %H:%M" on the intraday levels.
std::string format_level_time(protocol::Period level, const base::DateTime& at, base::Date reference_date);
void append_level_time(std::string& out, protocol::Period level, const base::DateTime& at, base::Date reference_date);
// "{start}→{end}"
std::string span_times_text(protocol::Period level, base::Date reference_date, const FactSpan& span);
// "{start}→{end} 高{high} 低{low}"
std::string span_price_text(protocol::Period level, base::Date reference_date, uint64_t price_scale,
                            const FactSpan& span);

// "止{end time}" for a committed stroke (listed in the table from now on), 候选 for the unfinished
// move, 极值后 for the move after its extreme, 未知笔 for an index past the stroke list.
std::string stroke_ref_label(LevelFactContext& ctx, const aldergrim::SpanId& ref);
// The label of the span running exactly from `a` to `b`, else "{a}→{b}".
std::string span_label(LevelFactContext& ctx, const base::DateTime& a, const base::DateTime& b);
// "{price}@{time}"
std::string point_text(const LevelFactContext& ctx, double price, const base::DateTime& at);
// " {point}" unless the point is absent or is the referenced span's own end point.
std::string point_suffix(const LevelFactContext& ctx, const aldergrim::SpanId& ref,
                         const std::optional<aldergrim::ExtremePoint>& point);

// "—"; "5.00e-4" below 0.001 in magnitude; "<1" / ">1" within 0.0005 of 1; else 3 decimals without
// trailing zeros ("1.25", "2", "0").
std::string ratio_text(std::optional<double> value);
void append_ratio_text(std::string& out, std::optional<double> value);
// "—", or 2 decimals without trailing zeros ("2.5", "3").
std::string value_text(std::optional<double> value);
void append_value_text(std::string& out, std::optional<double> value);
// (price - reference) × 10000 / reference in basis points, rounded half away from zero; none unless both
// are positive and the result fits 64 bits.
std::optional<int64_t> change_bps(int64_t reference_scaled, int64_t price_scaled);
// Basis points as a percent with 2 decimals: 523 → "5.23%", -5 → "-0.05%", 0 → "0.00%"; "—" for none.
std::string format_bps_percent(std::optional<int64_t> bps);
// The change from `reference` to `price` in percent with 2 decimals ("1.50%", "-0.35%"); "—" unless
// both are positive and the change fits.
std::string percent_text(int64_t reference_scaled, int64_t price_scaled);

// One stroke-table row under the header 笔表 方向 起→止 起/止价 K数|+正/-负面积|终DIF/DEA/DIF极值|均量.
std::string stroke_row(const LevelFactContext& ctx, std::string_view label_prefix,
                       const aldergrim::LevelStroke& stroke);
void append_stroke_row(std::string& out, const LevelFactContext& ctx, std::string_view label_prefix,
                       const aldergrim::LevelStroke& stroke);
// One comparison cell under the header 力度比 面积|DIF极值比|价幅|均量|K数|回轴.
std::string comparison_row(LevelFactContext& ctx, const aldergrim::LevelComparison& comparison);
std::string comparison_label(std::string_view name);
// "力度比 {成/行 entries joined by ；}\n", or empty when the level has no comparison.
std::string power_ratio_line(LevelFactContext& ctx);

// Adds the strokes the table should list: the latest ones (3 when compact, else 8), the strokes around
// the given centres, every stroke a centre position or comparison names, and (not compact) the strokes
// holding the highest high and the lowest low.
void select_table_strokes(LevelFactContext& ctx, bool compact, std::span<const aldergrim::LevelCentre> positions);

// Appends the lines of the latest `max_count` centres, oldest first ("中枢无\n" without any), and
// returns copies of the centres shown.
std::vector<aldergrim::LevelCentre> centre_lines(LevelFactContext& ctx, std::string& out, std::size_t max_count);

}  // namespace strovant::chan
