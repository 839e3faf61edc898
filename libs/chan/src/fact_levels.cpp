/*
 * Turns one level's analysis (strokes, centres and comparisons) into compact Chinese text. Engine
 * prices travel from double to scaled 64-bit integer to decimal text, while ratios and areas are
 * written from the double itself. The append_ functions add to the caller's string, and short
 * wrappers return the same text as a new string. Naming a stroke through stroke_ref_label also
 * records its index in ctx.referenced_strokes, and select_table_strokes adds further indexes to
 * that set, so the set collects the strokes the text relies on. Lookups that find nothing give a
 * placeholder word or a dash instead of failing.
 */
#include "chan/fact_levels.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <variant>

#include "base/int128.hpp"
#include "base/number_text.hpp"
#include "protocol/decimal.hpp"

namespace strovant::chan {

namespace {

// Stands in for a number that is absent, NaN or infinite. It is several bytes long in UTF-8, so it
// is appended as a string and not as a char.
constexpr std::string_view kMissing = "—";

// The two digits of v < 100 at `at`.
char* put_two(char* at, uint32_t v) {
  // The pair for v starts at offset 2v: 7 copies the two characters at offset 14, "07". No
  // terminator is written, so callers track the end through the returned pointer.
  std::memcpy(at, base::number_detail::kDigitPairs + static_cast<std::size_t>(v) * 2, 2);
  return at + 2;
}

// The "%m-%d" / "%y-%m-%d" date of format_level_time at `at`; answers where it stopped.
char* put_date(char* at, const base::Date::YearMonthDay& ymd, bool with_year) {
  if (with_year) {
    // The remainder of a negative number is negative in C++, so 100 is added and the remainder
    // taken again: a year of -1 gives -1, then 99. This keeps the index valid for put_two.
    at = put_two(at, static_cast<uint32_t>(((static_cast<int64_t>(ymd.year) % 100) + 100) % 100));
    *at++ = '-';
  }
  // The remainders leave a real month or day unchanged and hold the value below put_two's limit of
  // 100.
  at = put_two(at, ymd.month % 100);
  *at++ = '-';
  return put_two(at, ymd.day % 100);
}

// "1.2500" → "1.25", "2.000" → "2", "0.000" → "0", over the text [begin, end) holding a '.'.
char* strip_zeros_in(char* begin, char* end) {
  while (end > begin && end[-1] == '0') --end;
  // The point goes only after the zeros behind it are gone. Text without a '.' must not come here:
  // "100" would shrink to "1".
  if (end > begin && end[-1] == '.') --end;
  return end;
}

// The text base::f64_to_fixed(v, decimals) gives, for decimals 2 or 3, at `at` (at most 24 characters);
// answers where it stopped, or nullptr where that text is left to base::f64_to_fixed (not finite, or 10^15
// or more in magnitude). v × 10^decimals is exact in the 64-bit significand of a long double (10^3 is 2^3 ×
// 125, 7 bits over the double's 53), so rounding it to an integer there, ties to even, is rounding the
// exact decimal expansion as base::f64_to_fixed does; a value that rounds to zero keeps its sign ("-0.00").
char* put_fixed(char* at, double v, int decimals) {
  // Below 10^15 the scaled value stays under 10^18 even with three decimals, so the cast to
  // uint64_t cannot overflow.
  if (!std::isfinite(v) || std::fabs(v) >= 1e15) return nullptr;
  const long double scaled = static_cast<long double>(v) * (decimals == 2 ? 100.0L : 1000.0L);
  // std::rint follows the current rounding mode, by default nearest with ties to even: 0.125 at
  // two decimals scales to 12.5 and gives 12, while 0.375 scales to 37.5 and gives 38. The sign is
  // dropped here and written separately below.
  const auto units = static_cast<uint64_t>(std::fabs(std::rint(scaled)));
  const uint64_t unit = decimals == 2 ? 100 : 1000;
  // The sign is read from v and not from units, which has none left once the value has rounded to
  // zero.
  if (std::signbit(v)) *at++ = '-';
  at = base::write_decimal(at, units / unit);
  *at++ = '.';
  const auto fraction = static_cast<uint32_t>(units % unit);
  // With three decimals the hundreds digit is written first and put_two adds the rest, so a
  // fraction of 5 becomes "0" and "05", not "5".
  if (decimals == 3) *at++ = static_cast<char>('0' + fraction / 100);
  return put_two(at, fraction % 100);
}

// base::f64_to_fixed(v, decimals) without its fraction's trailing zeros (nor a bare "."), appended to `out`.
void append_stripped_fixed(std::string& out, double v, int decimals) {
  char buf[32];
  // A null answer means nothing usable is in buf, and the slower text below takes over. The sign
  // survives the stripping: -0.001 at two decimals is "-0.00" and ends as "-0".
  if (char* end = put_fixed(buf, v, decimals)) {
    out.append(buf, static_cast<std::size_t>(strip_zeros_in(buf, end) - buf));
    return;
  }
  std::string text = base::f64_to_fixed(v, decimals);
  // Stripping is limited to text with a point, since zeros at the end of a whole number are
  // significant digits.
  if (text.find('.') != std::string::npos) {
    text.resize(static_cast<std::size_t>(strip_zeros_in(text.data(), text.data() + text.size()) - text.data()));
  }
  out += text;
}

// An optional that holds NaN or infinity counts as missing, so after a true answer the value can
// be dereferenced and formatted as a finite number.
bool present(std::optional<double> v) { return v.has_value() && std::isfinite(*v); }

// The end point of a span of the level's path, when the level has that span.
struct EndPoint {
  double price = 0;
  base::DateTime at;
};

// Answers nullopt for a stroke index past the list or for a span the analysis does not have.
// point_suffix then has nothing to compare with and prints its point in full.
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

// Nullopt has two causes here: the span does not exist, or it exists without a DIF point. The
// comparison row treats both alike and leaves the DIF ratio missing.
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

// A sign change counts only when its field equals 1, and both lines together are tested before
// either alone. Without one, the closest approach to zero is shown if known: a min_abs_dif of
// 0.034 gives "未过零(近0.03)". This number keeps its trailing zeros, unlike value_text.
std::string zero_axis_text(const aldergrim::LevelComparison& c) {
  const bool dif = c.dif_sign_change == 1;
  const bool dea = c.dea_sign_change == 1;
  if (dif && dea) return "双线回零";
  if (dif) return "DIF回零";
  if (dea) return "DEA回零";
  if (present(c.min_abs_dif)) return "未过零(近" + base::f64_to_fixed(*c.min_abs_dif, 2) + ")";
  return "-";
}

// A word outside the three known ones reads as undecided, so a new place value would not stop the
// output.
std::string_view price_place_text(std::string_view place) {
  if (place == "inside") return "核内";
  if (place == "above") return "核上";
  if (place == "below") return "核下";
  return "未定";
}

// The relation is seen from the earlier centre while the text speaks of the later one, so the
// directions swap: "above" means the earlier centre lies higher, hence the later one moved down.
// Overlap and touch read the same from both sides.
std::string_view next_centre_relation_text(std::string_view relation) {
  if (relation == "overlap") return "后枢重叠";
  if (relation == "touch") return "后枢相触";
  if (relation == "above") return "后枢下移";
  if (relation == "below") return "后枢上移";
  return "位置未定";
}

// Only a Stroke reference carries an index into the strokes list. The other kinds are dropped,
// because their index would select an unrelated row.
void add_kind0(std::set<std::size_t>& out, const aldergrim::SpanId& ref) {
  if (ref.kind == aldergrim::SpanKind::Stroke) out.insert(ref.index);
}

// Collects the strokes a centre's position mentions, whichever of the three forms it takes.
// Optional parts are tested before use, and a position in none of these forms adds nothing.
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

// Finishes the line centre_lines has begun, newline included: the side left, the departure and its
// extreme, the time of leaving, then the pullback if there is one. The labels register their
// strokes in ctx, which is why it is not const.
void append_departed(LevelFactContext& ctx, std::string& out, const aldergrim::DepartedPosition& d) {
  // Any side other than "zg" is handled as the lower one, and the arrow and the wording below
  // follow from this flag.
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
  // Adds nothing when the extreme is the departure's own end point, since the label before it
  // already names that end.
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
    // The starting word stays for a relation not listed below. "beyond" means the pullback stayed
    // outside the core, so it reads as holding zg after an upward departure and as below zd after
    // a downward one.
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
  // A single later span is not mentioned; two give " 后2段".
  if (d.later && d.later->size() > 1) out += " 后" + std::to_string(d.later->size()) + "段";
  out += "\n";
}

}  // namespace

int64_t engine_price_to_scaled(double price, uint64_t price_scale) {
  const double r = std::round(price * static_cast<double>(price_scale));
  // NaN fails both range tests below, and casting it to an integer is undefined, so it has to be
  // caught first.
  if (std::isnan(r)) return 0;
  // 2^63 is exactly representable; anything at or past it saturates, as a float-to-integer cast does.
  if (r >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
  if (r <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  // What reaches this cast lies strictly between -2^63 and 2^63, so it is well defined.
  return static_cast<int64_t>(r);
}

std::string engine_price_text(double price, uint64_t price_scale) {
  std::string out;
  append_engine_price(out, price, price_scale);
  return out;
}

// Scales 100 and 1000 are written directly, as two digits or one digit and two; other scales go to
// the general formatter. 1205 at scale 100 gives "12.05", and -5 at scale 1000 gives "-0.005".
void append_scaled_price(std::string& out, int64_t value, uint64_t price_scale) {
  if (price_scale != 100 && price_scale != 1000) {
    out += protocol::format_scaled_price(value, price_scale);
    return;
  }
  // "{sign}{whole}.{fraction, zero-padded to the scale's decimals}", as protocol::format_scaled_price writes it.
  char buf[32];
  char* p = buf;
  // The negation is done in unsigned arithmetic, where the lowest int64_t becomes 2^63 instead of
  // overflowing. Both branches must stay unsigned for that reason.
  const uint64_t magnitude = value < 0 ? uint64_t{0} - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  if (value < 0) *p++ = '-';
  p = base::write_decimal(p, magnitude / price_scale);
  *p++ = '.';
  const auto fraction = static_cast<uint32_t>(magnitude % price_scale);
  if (price_scale == 1000) *p++ = static_cast<char>('0' + fraction / 100);
  p = put_two(p, fraction % 100);
  out.append(buf, static_cast<std::size_t>(p - buf));
}

void append_engine_price(std::string& out, double price, uint64_t price_scale) {
  append_scaled_price(out, engine_price_to_scaled(price, price_scale), price_scale);
}

// Minute levels give "%H:%M" on the reference day, "%m-%d %H:%M" in the same year and "%y-%m-%d
// %H:%M" otherwise. Other levels give the date part alone, even on the reference day.
void append_level_time(std::string& out, protocol::Period level, const base::DateTime& at, base::Date reference_date) {
  const base::Date date = at.date();
  // The longest form, with year and time, takes 14 characters.
  char buf[16];
  char* p = buf;
  const bool minute = protocol::is_minute_period(level);
  // The quote's own day shows the time alone on the intraday levels; any day of the reference year drops
  // the year.
  if (!minute || date != reference_date) {
    const base::Date::YearMonthDay ymd = date.year_month_day();
    const bool same_year = date == reference_date || ymd.year == reference_date.year();
    p = put_date(p, ymd, !same_year);
    if (minute) *p++ = ' ';
  }
  if (minute) {
    p = put_two(p, at.hour() % 100);
    *p++ = ':';
    p = put_two(p, at.minute());
  }
  out.append(buf, static_cast<std::size_t>(p - buf));
}

std::string format_level_time(protocol::Period level, const base::DateTime& at, base::Date reference_date) {
  std::string out;
  append_level_time(out, level, at, reference_date);
  return out;
}

// Each end is shortened on its own against the reference date, so a span that began on an earlier
// day can show a date on the left and only a time on the right.
std::string span_times_text(protocol::Period level, base::Date reference_date, const FactSpan& span) {
  std::string out;
  append_level_time(out, level, span.start, reference_date);
  out += "→";
  append_level_time(out, level, span.end, reference_date);
  return out;
}

std::string span_price_text(protocol::Period level, base::Date reference_date, uint64_t price_scale,
                            const FactSpan& span) {
  std::string out = span_times_text(level, reference_date, span);
  out += " 高";
  append_engine_price(out, span.high, price_scale);
  out += " 低";
  append_engine_price(out, span.low, price_scale);
  return out;
}

// Names a stroke by its end time and records it as referenced. The recording is a side effect
// callers depend on, so a label should be built only for text that is really used.
std::string stroke_ref_label(LevelFactContext& ctx, const aldergrim::SpanId& ref) {
  switch (ref.kind) {
    case aldergrim::SpanKind::Stroke: {
      const auto& strokes = ctx.level_analysis().strokes;
      // The range test comes before the insert, so a bad index gives the unknown label and never
      // enters the set from here.
      if (ref.index >= strokes.size()) return "未知笔";
      ctx.referenced_strokes.insert(ref.index);
      std::string label = "止";
      append_level_time(label, ctx.level, strokes[ref.index].end_at, ctx.reference_date);
      return label;
    }
    case aldergrim::SpanKind::Unfinished:
      return "候选";
    case aldergrim::SpanKind::AfterExtreme:
      return "极值后";
  }
  return "未知笔";
}

// Works back from a pair of times to a label by exact match on both ends. Strokes are searched
// first, in order, and a hit goes through stroke_ref_label so that it is recorded too. A pair that
// matches nothing is still readable as "start→end".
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

namespace {

// "{price}@{time}", appended to `out`.
void append_point(std::string& out, const LevelFactContext& ctx, double price, const base::DateTime& at) {
  append_engine_price(out, price, ctx.price_scale);
  out += '@';
  append_level_time(out, ctx.level, at, ctx.reference_date);
}

}  // namespace

std::string point_text(const LevelFactContext& ctx, double price, const base::DateTime& at) {
  std::string out;
  append_point(out, ctx, price, at);
  return out;
}

// Answers " price@time" with its leading space, so callers can append it straight after a label.
// The result is empty when there is no point or when it would repeat the end of the span.
std::string point_suffix(const LevelFactContext& ctx, const aldergrim::SpanId& ref,
                         const std::optional<aldergrim::ExtremePoint>& point) {
  if (!point) return "";
  // Time and price are both compared exactly, so the smallest difference is enough to print the
  // point.
  if (const auto end = end_point(ctx.level_analysis(), ref); end && end->at == point->dt && end->price == point->price) {
    return "";
  }
  std::string out = " ";
  append_point(out, ctx, point->price, point->dt);
  return out;
}

// Keeps differences visible that three decimals would hide. 0.0004 would come out as "0" and is
// written in exponent form; 0.9997 would come out as "1" and is written "<1". Exact 0 and exact 1
// skip those branches and print as "0" and "1", and 1.250 prints as "1.25".
void append_ratio_text(std::string& out, std::optional<double> value) {
  if (!present(value)) {
    out += kMissing;
    return;
  }
  const double v = *value;
  if (v != 0 && std::fabs(v) < 0.001) {
    out += base::f64_to_exp(v, 2);
  } else if (v != 1 && std::fabs(v - 1) <= 0.0005) {
    out += v < 1 ? "<1" : ">1";
  } else {
    append_stripped_fixed(out, v, 3);
  }
}

// Two decimals and no exponent form, so a small area such as 0.004 simply reads "0".
void append_value_text(std::string& out, std::optional<double> value) {
  if (!present(value)) {
    out += kMissing;
    return;
  }
  append_stripped_fixed(out, *value, 2);
}

std::string ratio_text(std::optional<double> value) {
  std::string out;
  append_ratio_text(out, value);
  return out;
}

std::string value_text(std::optional<double> value) {
  std::string out;
  append_value_text(out, value);
  return out;
}

// The change in hundredths of a percent: from 1000 to 1025 is 25 × 10000 / 1000 = 250. A price of
// zero or less on either side gives nullopt, which also keeps the divisor positive.
std::optional<int64_t> change_bps(int64_t reference_scaled, int64_t price_scaled) {
  if (reference_scaled <= 0 || price_scaled <= 0) return std::nullopt;
  // Casting one operand first makes the subtraction and the multiplication run in 128 bits, since
  // the product can pass 64 bits. The quotient can too, with a reference of 1 and a huge price,
  // hence the narrowing at the end.
  const base::i128 change = (static_cast<base::i128>(price_scaled) - reference_scaled) * 10000;
  const auto bps = base::div_round_half_away(change, reference_scaled);
  return bps ? base::narrow_i64(*bps) : std::nullopt;
}

// Two digits always follow the point and rises carry no plus sign: 250 gives "2.50%" and -5 gives
// "-0.05%".
std::string format_bps_percent(std::optional<int64_t> bps) {
  if (!bps) return std::string(kMissing);
  const int64_t v = *bps;
  // |v| without negating the most negative value.
  const uint64_t magnitude = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  char buf[32];
  char* p = buf;
  if (v < 0) *p++ = '-';
  p = base::write_decimal(p, magnitude / 100);
  *p++ = '.';
  p = put_two(p, static_cast<uint32_t>(magnitude % 100));
  *p++ = '%';
  return std::string(buf, static_cast<std::size_t>(p - buf));
}

std::string percent_text(int64_t reference_scaled, int64_t price_scaled) {
  return format_bps_percent(change_bps(reference_scaled, price_scaled));
}

// Writes one table row: arrow, times, prices and bar count, then areas, DIF and DEA, and volume,
// divided by '|'. A missing number leaves a dash in its place, so the columns keep their order.
// The context is const here, so writing a row does not mark its stroke as referenced.
void append_stroke_row(std::string& out, const LevelFactContext& ctx, std::string_view label_prefix,
                       const aldergrim::LevelStroke& stroke) {
  const auto& p = stroke.power;
  out += label_prefix;
  out += stroke.direction == aldergrim::Direction::Up ? "↑ " : "↓ ";
  append_level_time(out, ctx.level, stroke.start_at, ctx.reference_date);
  out += "→";
  append_level_time(out, ctx.level, stroke.end_at, ctx.reference_date);
  out += ' ';
  append_engine_price(out, stroke.start_price, ctx.price_scale);
  out += '/';
  append_engine_price(out, stroke.end_price, ctx.price_scale);
  // Enough for the space, the 20 digits of the largest uint64_t and the 'K'.
  char buf[24];
  buf[0] = ' ';
  char* end = base::write_decimal(buf + 1, static_cast<uint64_t>(p.bar_count));
  *end++ = 'K';
  out.append(buf, static_cast<std::size_t>(end - buf));
  // The "+" and "-" are fixed marks for the two area columns and do not depend on the values.
  out += "|+";
  append_value_text(out, p.positive_area);
  out += "/-";
  append_value_text(out, p.negative_area);
  out += '|';
  append_ratio_text(out, p.end_dif);
  out += '/';
  append_ratio_text(out, p.end_dea);
  out += '/';
  append_ratio_text(out, stroke.dif_extreme ? std::optional<double>(stroke.dif_extreme->value) : std::nullopt);
  out += "|量";
  if (present(p.avg_volume)) {
    // The earlier count is already copied out, so buf can be reused. Scale 1 rounds the volume to
    // a whole number, and saturation limits it to 19 digits.
    end = base::write_decimal(buf, engine_price_to_scaled(*p.avg_volume, 1));
    out.append(buf, static_cast<std::size_t>(end - buf));
  } else {
    out += kMissing;
  }
  out += '\n';
}

std::string stroke_row(const LevelFactContext& ctx, std::string_view label_prefix,
                       const aldergrim::LevelStroke& stroke) {
  std::string row;
  append_stroke_row(row, ctx, label_prefix, stroke);
  return row;
}

namespace {

// Writes both labels, then the area, DIF, range, volume and bar ratios and the zero-axis text. The
// DIF ratio is worked out here from the two spans, while the others come ready in c. No newline is
// added, because power_ratio_line joins several rows on one line.
void append_comparison_row(std::string& out, LevelFactContext& ctx, const aldergrim::LevelComparison& c) {
  out += stroke_ref_label(ctx, c.first);
  out += '/';
  out += stroke_ref_label(ctx, c.second);
  std::optional<double> dif_ratio;
  const auto a = dif_extreme_of(ctx.level_analysis(), c.first);
  const auto b = dif_extreme_of(ctx.level_analysis(), c.second);
  // A ratio is formed only when both extremes lie on the same side of zero and the divisor is
  // larger than 1e-9 in magnitude. 0.3 against 0.2 gives 1.5; -0.1 against 0.2 stays missing.
  if (a && b && ((*a > 0 && *b > 0 && *b > 1e-9) || (*a < 0 && *b < 0 && std::fabs(*b) > 1e-9))) {
    dif_ratio = std::fabs(*a / *b);
  }
  out += ' ';
  append_ratio_text(out, c.area_ratio);
  out += '|';
  append_ratio_text(out, dif_ratio);
  out += '|';
  append_ratio_text(out, c.range_ratio);
  out += '|';
  append_ratio_text(out, c.volume_ratio);
  out += '|';
  append_ratio_text(out, c.bars_ratio);
  out += '|';
  out += zero_axis_text(c);
}

}  // namespace

std::string comparison_row(LevelFactContext& ctx, const aldergrim::LevelComparison& c) {
  std::string out;
  append_comparison_row(out, ctx, c);
  return out;
}

// An unlisted name is returned unchanged, so a new comparison still appears, under its raw name.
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

// Finished comparisons come first, marked "成", then provisional ones, marked "行". `first` selects
// the heading or the separator and at the end tells whether anything was written; if not, the
// result is empty, without even a newline.
std::string power_ratio_line(LevelFactContext& ctx) {
  const auto& analysis = ctx.level_analysis();
  std::string joined;
  bool first = true;
  const auto add = [&](std::string_view mark, const aldergrim::LevelComparison& c) {
    joined += first ? "力度比 " : "；";
    first = false;
    joined += mark;
    joined += comparison_label(c.name);
    joined += ' ';
    append_comparison_row(joined, ctx, c);
  };
  for (const auto& c : analysis.comparisons) add("成", c);
  for (const auto& c : analysis.provisional) add("行", c);
  if (first) return "";
  joined += '\n';
  return joined;
}

// Gathers strokes in a local set, which removes duplicates, and then adds them to those already
// referenced by labels. Compact mode takes fewer recent strokes, the member strokes of one centre
// instead of two, and no overall high or low.
void select_table_strokes(LevelFactContext& ctx, bool compact, std::span<const aldergrim::LevelCentre> positions) {
  const auto& analysis = ctx.level_analysis();
  const std::size_t count = analysis.strokes.size();
  if (count == 0) return;
  std::set<std::size_t> picked;
  const std::size_t latest = compact ? 3 : 8;
  // The test avoids unsigned wrap-around: 2 strokes with latest 3 start at 0, and 10 strokes with
  // latest 8 start at 2.
  for (std::size_t i = count > latest ? count - latest : 0; i < count; ++i) picked.insert(i);

  const std::size_t with_members = compact ? 1 : 2;
  for (std::size_t k = 0; k < positions.size(); ++k) {
    const aldergrim::LevelCentre& centre = positions[k];
    picked.insert(centre.entry);
    // The difference counts centres from the end, this one included. With three positions and a
    // limit of 2, k = 0 gives 3 and is left out, while k = 1 and k = 2 pass.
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
      // Equal highs move to the later stroke, while equal lows keep the earlier one, because the
      // second test is strict.
      if (analysis.strokes[i].high >= analysis.strokes[highest].high) highest = i;
      if (analysis.strokes[i].low < analysis.strokes[lowest].low) lowest = i;
    }
    picked.insert(highest);
    picked.insert(lowest);
  }
  for (std::size_t i : picked) {
    // Indexes taken from centres and references were not checked when picked, so those past the
    // list are dropped here.
    if (i < count) ctx.referenced_strokes.insert(i);
  }
}

// Writes a line for each of the latest max_count centres, oldest first, and returns copies of
// them, in a form select_table_strokes accepts as its positions. With no centres it writes one
// line saying so and returns an empty vector.
std::vector<aldergrim::LevelCentre> centre_lines(LevelFactContext& ctx, std::string& out, std::size_t max_count) {
  const auto& centres = ctx.level_analysis().centres;
  if (centres.empty()) {
    out += "中枢无\n";
    return {};
  }
  const std::size_t shown = std::min(max_count, centres.size());
  const auto time = [&](const base::DateTime& at) { append_level_time(out, ctx.level, at, ctx.reference_date); };
  const auto price = [&](double p) { append_engine_price(out, p, ctx.price_scale); };
  std::vector<aldergrim::LevelCentre> result;
  result.reserve(shown);
  // shown is never larger than the size, so the start cannot wrap: 5 centres with 2 shown gives
  // indexes 3 and 4.
  for (std::size_t i = centres.size() - shown; i < centres.size(); ++i) {
    const aldergrim::LevelCentre& c = centres[i];
    const bool last = i + 1 == centres.size();
    // Labels count from the end of the full list, so they do not change with max_count.
    const std::string_view label = last ? "最新中枢" : (i + 2 == centres.size() ? "前枢" : "更早中枢");
    out += label;
    out += ' ';
    time(c.start_at);
    out += "→";
    time(c.end_at);
    out += ' ';
    out += std::to_string(c.members);
    out += "笔 核心";
    price(c.zd);
    out += '/';
    price(c.zg);
    out += " 外围";
    price(c.dd);
    out += '/';
    price(c.gg);
    if (last) {
      out += " · 现价";
      out += price_place_text(c.close_vs_core);
    }
    if (const auto* closed = std::get_if<aldergrim::CentreClosed>(&c.status)) {
      out += " · 关闭笔 " + stroke_ref_label(ctx, {aldergrim::SpanKind::Stroke, closed->closed_by});
    }
    if (!last) {
      // An earlier centre is described by its relation to the one after it, and only when both the
      // core and the outer relation are known. Equal relations are merged into one phrase.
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
      // append_departed writes the newline itself, so none is added here.
      append_departed(ctx, out, *d);
    } else if (const auto* in = c.position.inside()) {
      out += " · 核内" + stroke_ref_label(ctx, in->span) + "\n";
    } else if (const auto* never = c.position.never_met()) {
      out += " · " + stroke_ref_label(ctx, never->third) + "形成即在外";
      if (!never->later.empty()) {
        // Later spans are shortened to their number and the last label. The ones between are not
        // recorded here; add_position_refs picks them up.
        out += " 后" + std::to_string(never->later.size()) + "段至" + stroke_ref_label(ctx, never->later.back());
      }
      out += "\n";
    }
    result.push_back(c);
  }
  return result;
}

}  // namespace strovant::chan
