#include "chan/fact_levels.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <variant>

#include "base/int128.hpp"
#include "base/number_text.hpp"
#include "protocol/decimal.hpp"

namespace strovant::chan {

namespace {

constexpr std::string_view kMissing = "—";

std::string two_digits(int64_t v) {
  std::string s(2, '0');
  s[0] = static_cast<char>('0' + (v / 10) % 10);
  s[1] = static_cast<char>('0' + v % 10);
  return s;
}

std::string month_day(const base::Date& d) { return two_digits(d.month()) + "-" + two_digits(d.day()); }

std::string short_year(const base::Date& d) {
  const int64_t y = ((static_cast<int64_t>(d.year()) % 100) + 100) % 100;
  return two_digits(y);
}

// "1.2500" → "1.25", "2.000" → "2", "0.000" → "0".
std::string strip_fraction_zeros(std::string text) {
  if (text.find('.') == std::string::npos) return text;
  while (!text.empty() && text.back() == '0') text.pop_back();
  if (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

bool present(std::optional<double> v) { return v.has_value() && std::isfinite(*v); }

// The end point of a span of the level's path, when the level has that span.
struct EndPoint {
  double price = 0;
  base::DateTime at;
};

std::optional<EndPoint> end_point(const aldergrim::LevelAnalysis& a, const aldergrim::SpanId& ref) {
  switch (ref.kind) {
    case aldergrim::SpanKind::Stroke:
      if (ref.index < a.strokes.size()) return EndPoint{a.strokes[ref.index].end_price, a.strokes[ref.index].end_at};
      return std::nullopt;
    case aldergrim::SpanKind::Unfinished:
      if (a.unfinished) return EndPoint{a.unfinished->end_price, a.unfinished->end_at};
      return std::nullopt;
    case aldergrim::SpanKind::AfterExtreme:
      if (a.after_extreme) return EndPoint{a.after_extreme->end_price, a.after_extreme->end_at};
      return std::nullopt;
  }
  return std::nullopt;
}

std::optional<double> dif_extreme_of(const aldergrim::LevelAnalysis& a, const aldergrim::SpanId& ref) {
  const auto value = [](const std::optional<aldergrim::DifPoint>& p) -> std::optional<double> {
    if (p) return p->value;
    return std::nullopt;
  };
  switch (ref.kind) {
    case aldergrim::SpanKind::Stroke:
      if (ref.index < a.strokes.size()) return value(a.strokes[ref.index].dif_extreme);
      return std::nullopt;
    case aldergrim::SpanKind::Unfinished:
      return a.unfinished ? value(a.unfinished->dif_extreme) : std::nullopt;
    case aldergrim::SpanKind::AfterExtreme:
      return a.after_extreme ? value(a.after_extreme->dif_extreme) : std::nullopt;
  }
  return std::nullopt;
}

std::string zero_axis_text(const aldergrim::LevelComparison& c) {
  const bool dif = c.dif_sign_change == 1;
  const bool dea = c.dea_sign_change == 1;
  if (dif && dea) return "双线回零";
  if (dif) return "DIF回零";
  if (dea) return "DEA回零";
  if (present(c.min_abs_dif)) return "未过零(近" + base::f64_to_fixed(*c.min_abs_dif, 2) + ")";
  return "-";
}

std::string_view price_place_text(std::string_view place) {
  if (place == "inside") return "核内";
  if (place == "above") return "核上";
  if (place == "below") return "核下";
  return "未定";
}

std::string_view next_centre_relation_text(std::string_view relation) {
  if (relation == "overlap") return "后枢重叠";
  if (relation == "touch") return "后枢相触";
  if (relation == "above") return "后枢下移";
  if (relation == "below") return "后枢上移";
  return "位置未定";
}

void add_kind0(std::set<std::size_t>& out, const aldergrim::SpanId& ref) {
  if (ref.kind == aldergrim::SpanKind::Stroke) out.insert(ref.index);
}

void add_position_refs(std::set<std::size_t>& out, const aldergrim::PricePosition& position) {
  if (const auto* d = position.departed()) {
    add_kind0(out, d->departure);
    if (d->pullback) add_kind0(out, *d->pullback);
    if (d->later) {
      for (const auto& ref : *d->later) add_kind0(out, ref);
    }
  } else if (const auto* in = position.inside()) {
    add_kind0(out, in->span);
  } else if (const auto* out_of = position.never_met()) {
    add_kind0(out, out_of->third);
    for (const auto& ref : out_of->later) add_kind0(out, ref);
  }
}

void append_departed(LevelFactContext& ctx, std::string& out, const aldergrim::DepartedPosition& d) {
  const bool above = d.side == "zg";
  std::string_view state;
  switch (d.new_extreme) {
    case 0:
      state = "无新极值";
      break;
    case 1:
      state = above ? "新高" : "新低";
      break;
    default:
      // Undecided: the departure ran against the side it left on (a reversal inside the segment) or
      // its extreme is not known yet.
      state = (d.direction == aldergrim::Direction::Down) == above ? "段内反向越出" : "极值未定";
      break;
  }
  out += " · ";
  out += above ? "↑" : "↓";
  out += "离";
  out += d.side;
  out += " ";
  out += stroke_ref_label(ctx, d.departure);
  out += point_suffix(ctx, d.departure, d.departure_extreme);
  out += " ";
  out += state;
  out += "@";
  out += format_level_time(ctx.level, d.leave_at, ctx.reference_date);

  const std::string_view retest = above ? "回试" : "反抽";
  if (!d.pullback) {
    out += " · 未";
    out += retest;
  } else {
    std::string_view relation = "未定";
    if (d.pullback_relation == "at") {
      relation = "触沿";
    } else if (d.pullback_relation == "beyond") {
      relation = above ? "守zg" : "低于zd";
    } else if (d.pullback_relation == "inside") {
      relation = "回核心";
    }
    out += " · ";
    out += retest;
    out += stroke_ref_label(ctx, *d.pullback);
    out += point_suffix(ctx, *d.pullback, d.pullback_extreme);
    out += " ";
    out += relation;
  }
  if (d.later && d.later->size() > 1) out += " 后" + std::to_string(d.later->size()) + "段";
  out += "\n";
}

}  // namespace

int64_t engine_price_to_scaled(double price, uint64_t price_scale) {
  const double r = std::round(price * static_cast<double>(price_scale));
  if (std::isnan(r)) return 0;
  // 2^63 is exactly representable; anything at or past it saturates, as a float-to-integer cast does.
  if (r >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
  if (r <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(r);
}

std::string engine_price_text(double price, uint64_t price_scale) {
  return protocol::format_scaled_price(engine_price_to_scaled(price, price_scale), price_scale);
}

std::string format_level_time(protocol::Period level, const base::DateTime& at, base::Date reference_date) {
  const base::Date date = at.date();
  const bool same_year = date.year() == reference_date.year();
  if (!protocol::is_minute_period(level)) return same_year ? month_day(date) : short_year(date) + "-" + month_day(date);
  const std::string hm = two_digits(at.hour()) + ":" + two_digits(at.minute());
  if (date == reference_date) return hm;
  if (same_year) return month_day(date) + " " + hm;
  return short_year(date) + "-" + month_day(date) + " " + hm;
}

std::string span_times_text(protocol::Period level, base::Date reference_date, const FactSpan& span) {
  return format_level_time(level, span.start, reference_date) + "→" + format_level_time(level, span.end, reference_date);
}

std::string span_price_text(protocol::Period level, base::Date reference_date, uint64_t price_scale,
                            const FactSpan& span) {
  return span_times_text(level, reference_date, span) + " 高" + engine_price_text(span.high, price_scale) + " 低" +
         engine_price_text(span.low, price_scale);
}

std::string stroke_ref_label(LevelFactContext& ctx, const aldergrim::SpanId& ref) {
  switch (ref.kind) {
    case aldergrim::SpanKind::Stroke: {
      const auto& strokes = ctx.level_analysis().strokes;
      if (ref.index >= strokes.size()) return "未知笔";
      ctx.referenced_strokes.insert(ref.index);
      return "止" + format_level_time(ctx.level, strokes[ref.index].end_at, ctx.reference_date);
    }
    case aldergrim::SpanKind::Unfinished:
      return "候选";
    case aldergrim::SpanKind::AfterExtreme:
      return "极值后";
  }
  return "未知笔";
}

std::string span_label(LevelFactContext& ctx, const base::DateTime& a, const base::DateTime& b) {
  const auto& analysis = ctx.level_analysis();
  for (std::size_t i = 0; i < analysis.strokes.size(); ++i) {
    if (analysis.strokes[i].start_at == a && analysis.strokes[i].end_at == b) {
      return stroke_ref_label(ctx, {aldergrim::SpanKind::Stroke, i});
    }
  }
  if (analysis.unfinished && analysis.unfinished->start_at == a && analysis.unfinished->end_at == b) return "候选";
  if (analysis.after_extreme && analysis.after_extreme->start_at == a && analysis.after_extreme->end_at == b) {
    return "极值后";
  }
  return format_level_time(ctx.level, a, ctx.reference_date) + "→" + format_level_time(ctx.level, b, ctx.reference_date);
}

std::string point_text(const LevelFactContext& ctx, double price, const base::DateTime& at) {
  return engine_price_text(price, ctx.price_scale) + "@" + format_level_time(ctx.level, at, ctx.reference_date);
}

std::string point_suffix(const LevelFactContext& ctx, const aldergrim::SpanId& ref,
                         const std::optional<aldergrim::ExtremePoint>& point) {
  if (!point) return "";
  if (const auto end = end_point(ctx.level_analysis(), ref); end && end->at == point->dt && end->price == point->price) {
    return "";
  }
  return " " + point_text(ctx, point->price, point->dt);
}

std::string ratio_text(std::optional<double> value) {
  if (!present(value)) return std::string(kMissing);
  const double v = *value;
  if (v != 0 && std::fabs(v) < 0.001) return base::f64_to_exp(v, 2);
  if (v != 1 && std::fabs(v - 1) <= 0.0005) return v < 1 ? "<1" : ">1";
  return strip_fraction_zeros(base::f64_to_fixed(v, 3));
}

std::string value_text(std::optional<double> value) {
  if (!present(value)) return std::string(kMissing);
  return strip_fraction_zeros(base::f64_to_fixed(*value, 2));
}

std::optional<int64_t> change_bps(int64_t reference_scaled, int64_t price_scaled) {
  if (reference_scaled <= 0 || price_scaled <= 0) return std::nullopt;
  const base::i128 change = (static_cast<base::i128>(price_scaled) - reference_scaled) * 10000;
  const auto bps = base::div_round_half_away(change, reference_scaled);
  return bps ? base::narrow_i64(*bps) : std::nullopt;
}

std::string format_bps_percent(std::optional<int64_t> bps) {
  if (!bps) return std::string(kMissing);
  const int64_t v = *bps;
  // |v| without negating the most negative value.
  const uint64_t magnitude = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  return (v < 0 ? "-" : "") + std::to_string(magnitude / 100) + "." + two_digits(static_cast<int64_t>(magnitude % 100)) +
         "%";
}

std::string percent_text(int64_t reference_scaled, int64_t price_scaled) {
  return format_bps_percent(change_bps(reference_scaled, price_scaled));
}

std::string stroke_row(const LevelFactContext& ctx, std::string_view label_prefix,
                       const aldergrim::LevelStroke& stroke) {
  const auto time = [&](const base::DateTime& at) { return format_level_time(ctx.level, at, ctx.reference_date); };
  const auto& p = stroke.power;
  std::string volume(kMissing);
  if (present(p.avg_volume)) volume = std::to_string(engine_price_to_scaled(*p.avg_volume, 1));
  std::string row(label_prefix);
  row += stroke.direction == aldergrim::Direction::Up ? "↑" : "↓";
  row += " " + time(stroke.start_at) + "→" + time(stroke.end_at);
  row += " " + engine_price_text(stroke.start_price, ctx.price_scale) + "/" +
         engine_price_text(stroke.end_price, ctx.price_scale);
  row += " " + std::to_string(p.bar_count) + "K";
  row += "|+" + value_text(p.positive_area) + "/-" + value_text(p.negative_area);
  row += "|" + ratio_text(p.end_dif) + "/" + ratio_text(p.end_dea) + "/" +
         ratio_text(stroke.dif_extreme ? std::optional<double>(stroke.dif_extreme->value) : std::nullopt);
  row += "|量" + volume + "\n";
  return row;
}

std::string comparison_row(LevelFactContext& ctx, const aldergrim::LevelComparison& c) {
  const std::string first = stroke_ref_label(ctx, c.first);
  const std::string second = stroke_ref_label(ctx, c.second);
  std::optional<double> dif_ratio;
  const auto a = dif_extreme_of(ctx.level_analysis(), c.first);
  const auto b = dif_extreme_of(ctx.level_analysis(), c.second);
  if (a && b && ((*a > 0 && *b > 0 && *b > 1e-9) || (*a < 0 && *b < 0 && std::fabs(*b) > 1e-9))) {
    dif_ratio = std::fabs(*a / *b);
  }
  return first + "/" + second + " " + ratio_text(c.area_ratio) + "|" + ratio_text(dif_ratio) + "|" +
         ratio_text(c.range_ratio) + "|" + ratio_text(c.volume_ratio) + "|" + ratio_text(c.bars_ratio) + "|" +
         zero_axis_text(c);
}

std::string comparison_label(std::string_view name) {
  struct Label {
    std::string_view name;
    std::string_view label;
  };
  static constexpr Label kLabels[] = {
      {"last_vs_first", "末/首"},
      {"last_vs_previous", "末/同向前"},
      {"departure_vs_entry", "离/入"},
      {"advance_vs_departure", "推进/离"},
      {"departure_vs_previous", "离/同向前"},
      {"unfinished_vs_previous", "候选/同向前"},
      {"after_extreme_vs_previous", "极值后/同向前"},
      {"previous_departure_vs_entry", "前离/入"},
  };
  for (const Label& l : kLabels) {
    if (l.name == name) return std::string(l.label);
  }
  return std::string(name);
}

std::string power_ratio_line(LevelFactContext& ctx) {
  const auto& analysis = ctx.level_analysis();
  std::string joined;
  bool first = true;
  const auto add = [&](std::string_view mark, const aldergrim::LevelComparison& c) {
    if (!first) joined += "；";
    first = false;
    joined += std::string(mark) + comparison_label(c.name) + " " + comparison_row(ctx, c);
  };
  for (const auto& c : analysis.comparisons) add("成", c);
  for (const auto& c : analysis.provisional) add("行", c);
  if (first) return "";
  return "力度比 " + joined + "\n";
}

void select_table_strokes(LevelFactContext& ctx, bool compact, std::span<const aldergrim::LevelCentre> positions) {
  const auto& analysis = ctx.level_analysis();
  const std::size_t count = analysis.strokes.size();
  if (count == 0) return;
  std::set<std::size_t> picked;
  const std::size_t latest = compact ? 3 : 8;
  for (std::size_t i = count > latest ? count - latest : 0; i < count; ++i) picked.insert(i);

  const std::size_t with_members = compact ? 1 : 2;
  for (std::size_t k = 0; k < positions.size(); ++k) {
    const aldergrim::LevelCentre& centre = positions[k];
    picked.insert(centre.entry);
    if (positions.size() - k <= with_members) {
      picked.insert(centre.first);
      picked.insert(centre.last);
    }
    add_position_refs(picked, centre.position);
  }
  for (const auto* list : {&analysis.comparisons, &analysis.provisional}) {
    for (const auto& c : *list) {
      add_kind0(picked, c.first);
      add_kind0(picked, c.second);
    }
  }
  if (!compact) {
    std::size_t highest = 0;
    std::size_t lowest = 0;
    for (std::size_t i = 1; i < count; ++i) {
      if (analysis.strokes[i].high >= analysis.strokes[highest].high) highest = i;
      if (analysis.strokes[i].low < analysis.strokes[lowest].low) lowest = i;
    }
    picked.insert(highest);
    picked.insert(lowest);
  }
  for (std::size_t i : picked) {
    if (i < count) ctx.referenced_strokes.insert(i);
  }
}

std::vector<aldergrim::LevelCentre> centre_lines(LevelFactContext& ctx, std::string& out, std::size_t max_count) {
  const auto& centres = ctx.level_analysis().centres;
  if (centres.empty()) {
    out += "中枢无\n";
    return {};
  }
  const std::size_t shown = std::min(max_count, centres.size());
  const auto time = [&](const base::DateTime& at) { return format_level_time(ctx.level, at, ctx.reference_date); };
  const auto price = [&](double p) { return engine_price_text(p, ctx.price_scale); };
  std::vector<aldergrim::LevelCentre> result;
  for (std::size_t i = centres.size() - shown; i < centres.size(); ++i) {
    const aldergrim::LevelCentre& c = centres[i];
    const bool last = i + 1 == centres.size();
    const std::string_view label = last ? "最新中枢" : (i + 2 == centres.size() ? "前枢" : "更早中枢");
    out += std::string(label) + " " + time(c.start_at) + "→" + time(c.end_at) + " " + std::to_string(c.members) +
           "笔 核心" + price(c.zd) + "/" + price(c.zg) + " 外围" + price(c.dd) + "/" + price(c.gg);
    if (last) out += " · 现价" + std::string(price_place_text(c.close_vs_core));
    if (const auto* closed = std::get_if<aldergrim::CentreClosed>(&c.status)) {
      out += " · 关闭笔 " + stroke_ref_label(ctx, {aldergrim::SpanKind::Stroke, closed->closed_by});
    }
    if (!last) {
      if (c.next_core && c.next_outer) {
        out += " · ";
        if (*c.next_core != *c.next_outer) {
          out += "核心" + std::string(next_centre_relation_text(*c.next_core)) + " 外围" +
                 std::string(next_centre_relation_text(*c.next_outer));
        } else {
          out += "核心与外围" + std::string(next_centre_relation_text(*c.next_core));
        }
      }
      out += "\n";
    } else if (const auto* d = c.position.departed()) {
      append_departed(ctx, out, *d);
    } else if (const auto* in = c.position.inside()) {
      out += " · 核内" + stroke_ref_label(ctx, in->span) + "\n";
    } else if (const auto* never = c.position.never_met()) {
      out += " · " + stroke_ref_label(ctx, never->third) + "形成即在外";
      if (!never->later.empty()) {
        out += " 后" + std::to_string(never->later.size()) + "段至" + stroke_ref_label(ctx, never->later.back());
      }
      out += "\n";
    }
    result.push_back(c);
  }
  return result;
}

}  // namespace strovant::chan
