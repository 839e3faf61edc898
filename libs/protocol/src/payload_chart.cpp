#include "protocol/payload_chart.hpp"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/number_text.hpp"

#include "payload_detail.hpp"
#include "protocol/payload_market.hpp"

namespace strovant::protocol {

namespace {

// An upper estimate of the text's length, so that megabytes of rows are written into one allocation
// instead of growing the buffer step by step. The figures are each section's longest usual row; nest
// summaries are counted in full.
size_t estimated_bytes(const ChartPayload& payload) {
  size_t bytes = 1024 + payload.bars.size() * 256 + payload.macd.size() * 128 + payload.fractals.size() * 96 +
                 payload.strokes.size() * 128 + payload.centres.size() * 224 + payload.markers.size() * 96;
  for (const NestPoint& p : payload.nest) bytes += 256 + p.summary.size();
  return bytes;
}

// The texts the bars, MACD points and nest points of one chart share: the three lists run over the same
// date-times in the same order, and the bars all carry the chart's symbol. Each text is formed once and
// copied where it repeats; the output is the one the plain record writers give.
class SharedTexts {
 public:
  SharedTexts(base::JsonWriter& w, size_t bars) : w_(w) {
    times_.reserve(bars * 24);
    time_ends_.reserve(bars);
  }

  // The bar at `i` as the record writer writes it, keeping the text of its date-time.
  void bar(const ChartPayload& payload, size_t i) {
    const RawBar& bar = payload.bars[i];
    if (bar.symbol == payload.symbol && bar.period == payload.period) {
      // `{"symbol":…,"period":…,"dt":` is the same for every bar of the chart's own series.
      if (head_.empty()) {
        std::string text;
        base::JsonWriter head(text);
        head.begin_object();
        head.field("symbol", payload.symbol);
        head.field("period", payload.period);
        head.key("dt");
        head_ = text.substr(1);
      }
      // Opening the object leaves no comma due; the keys' text is appended as it stands.
      w_.begin_object();
      w_.out() += head_;
    } else {
      w_.begin_object();
      w_.field("symbol", bar.symbol);
      w_.field("period", bar.period);
      w_.key("dt");
    }
    const size_t from = w_.out().size();
    w_.date_time(bar.dt);
    times_.append(w_.out(), from, w_.out().size() - from);
    time_ends_.push_back(times_.size());
    // The integer fields and the closing brace in one step; the writer owes a comma after the date-time as
    // after the object, so its state stays right.
    append_at_most(6 * (20 + 20) + 1, [&bar](char* at) {
      at = keyed_decimal(at, ",\"open_scaled\":", bar.open_scaled);
      at = keyed_decimal(at, ",\"close_scaled\":", bar.close_scaled);
      at = keyed_decimal(at, ",\"high_scaled\":", bar.high_scaled);
      at = keyed_decimal(at, ",\"low_scaled\":", bar.low_scaled);
      at = keyed_decimal(at, ",\"volume_shares\":", bar.volume_shares);
      at = keyed_text(at, ",\"amount_cents\":");
      at = bar.amount_cents ? base::write_decimal(at, *bar.amount_cents) : keyed_text(at, "null");
      *at++ = '}';
      return at;
    });
  }

  // The rest of a MACD point after its date-time, in one step.
  void tail(const ChartMacdPoint& p) {
    append_at_most(3 * (8 + base::kF64JsonMax) + 1, [&p](char* at) {
      at = keyed_number(at, ",\"dif\":", p.dif);
      at = keyed_number(at, ",\"dea\":", p.dea);
      at = keyed_number(at, ",\"hist\":", p.hist);
      *at++ = '}';
      return at;
    });
  }

  template <size_t N>
  static char* keyed_text(char* at, const char (&text)[N]) {
    std::memcpy(at, text, N - 1);
    return at + N - 1;
  }
  template <size_t N>
  static char* keyed_decimal(char* at, const char (&key)[N], int64_t v) {
    return base::write_decimal(keyed_text(at, key), v);
  }
  // A float as the record writer writes it: null when absent or not finite.
  template <size_t N>
  static char* keyed_number(char* at, const char (&key)[N], const std::optional<double>& v) {
    at = keyed_text(at, key);
    if (!v || !std::isfinite(*v)) return keyed_text(at, "null");
    return base::write_f64_json(at, *v);
  }
  // Lets `write(at)` write at most `most` characters at the end of the text; it answers where it stopped.
  template <typename F>
  void append_at_most(size_t most, F write) {
    std::string& out = w_.out();
    const size_t size = out.size();
    out.resize_and_overwrite(size + most, [&](char* text, size_t) {
      return static_cast<size_t>(write(text + size) - text);
    });
  }

  // `at` as the value of the key just written: the kept text of bar `i` when that bar has this date-time.
  void time(const ChartPayload& payload, size_t i, const base::DateTime& at) {
    if (i < time_ends_.size() && payload.bars[i].dt == at) {
      const size_t from = i == 0 ? 0 : time_ends_[i - 1];
      w_.raw_value(std::string_view(times_).substr(from, time_ends_[i] - from));
    } else {
      w_.date_time(at);
    }
  }

  // A nest summary as the value of the key just written; a run of equal summaries is escaped once.
  void summary(const std::string& text) {
    if (have_summary_ && text == summary_) {
      w_.raw_value(summary_json_);
      return;
    }
    const size_t from = w_.out().size();
    w_.string(text);
    summary_ = text;
    summary_json_.assign(w_.out(), from, w_.out().size() - from);
    have_summary_ = true;
  }

  // The rest of a nest point after its date-time, through its closing brace. Neighbouring bars mostly
  // read alike: a run of points equal but for their date-times is written once and its text copied. The
  // writer owes a comma after the copy as after the object.
  void tail(const NestPoint& p) {
    if (tail_point_ && same_tail(*tail_point_, p)) {
      w_.out() += tail_json_;
      return;
    }
    const size_t from = w_.out().size();
    w_.field("upper_period", p.upper_period);
    w_.field("upper_state", p.upper_state);
    w_.field("current_state", p.current_state);
    w_.field("lower_period", p.lower_period);
    w_.field("lower_state", p.lower_state);
    w_.field("divergence_ratio", p.divergence_ratio);
    w_.key("summary");
    summary(p.summary);
    w_.end_object();
    tail_json_.assign(w_.out(), from, w_.out().size() - from);
    tail_point_ = &p;
  }

 private:
  // Equal texts after the date-time: the ratio compared bit for bit, as its text tells signed zeros apart.
  static bool same_tail(const NestPoint& a, const NestPoint& b) {
    const auto bits = [](const std::optional<double>& v) {
      return v ? std::optional<uint64_t>(std::bit_cast<uint64_t>(*v)) : std::nullopt;
    };
    return a.upper_period == b.upper_period && a.upper_state == b.upper_state && a.current_state == b.current_state &&
           a.lower_period == b.lower_period && a.lower_state == b.lower_state &&
           bits(a.divergence_ratio) == bits(b.divergence_ratio) && a.summary == b.summary;
  }

  base::JsonWriter& w_;
  std::string head_;
  std::string times_;               // the bars' date-time texts, quoted, one after another
  std::vector<size_t> time_ends_;   // where each bar's text ends in `times_`
  bool have_summary_ = false;
  std::string summary_;
  std::string summary_json_;
  const NestPoint* tail_point_ = nullptr;  // the point `tail_json_` was written for
  std::string tail_json_;
};

// A MACD or nest point, the one at position `i` of its list: its date-time text shared with the bar of
// that instant, then the rest of it.
template <typename Point>
void write_point(base::JsonWriter& w, SharedTexts& texts, const ChartPayload& payload, size_t i, const Point& p) {
  w.begin_object();
  w.key("at");
  texts.time(payload, i, p.at);
  texts.tail(p);
}

}  // namespace

void json_write(base::JsonWriter& w, const ChartPayload& payload) {
  w.out().reserve(w.out().size() + estimated_bytes(payload));
  w.begin_object();
  w.field("symbol", payload.symbol);
  w.field("period", payload.period);
  w.field("price_scale", payload.price_scale);
  serialize_quote_field(w, payload.quote);
  SharedTexts texts(w, payload.bars.size());
  w.key("bars").begin_array();
  for (size_t i = 0; i < payload.bars.size(); ++i) texts.bar(payload, i);
  w.end_array();
  w.field("forming", payload.forming);
  w.field("fractals", payload.fractals);
  serialize_strokes_field(w, payload.strokes);
  serialize_opt_stroke_field(w, "extending", payload.extending);
  serialize_opt_stroke_field(w, "unfinished", payload.unfinished);
  serialize_centres_field(w, payload.centres);
  serialize_markers_field(w, payload.markers);
  w.key("macd").begin_array();
  for (size_t i = 0; i < payload.macd.size(); ++i) write_point(w, texts, payload, i, payload.macd[i]);
  w.end_array();
  w.key("nest").begin_array();
  for (size_t i = 0; i < payload.nest.size(); ++i) write_point(w, texts, payload, i, payload.nest[i]);
  w.end_array();
  w.end_object();
}

void serialize_point_field(base::JsonWriter& w, std::string_view key, const PricePoint& point) {
  w.field(key, point);
}
void serialize_stroke(base::JsonWriter& w, const Stroke& stroke) { w.value(stroke); }

void serialize_strokes_field(base::JsonWriter& w, std::span<const Stroke> strokes) {
  detail::write_list_field(w, "strokes", strokes);
}
void serialize_opt_stroke_field(base::JsonWriter& w, std::string_view key, const std::optional<Stroke>& stroke) {
  w.field(key, stroke);
}
void serialize_centres_field(base::JsonWriter& w, std::span<const ChartCentre> centres) {
  detail::write_list_field(w, "centres", centres);
}
void serialize_markers_field(base::JsonWriter& w, std::span<const ChartMarker> markers) {
  detail::write_list_field(w, "markers", markers);
}
void serialize_macd_field(base::JsonWriter& w, std::span<const ChartMacdPoint> macd) { detail::write_list_field(w, "macd", macd); }
void serialize_nest_field(base::JsonWriter& w, std::span<const NestPoint> nest) { detail::write_list_field(w, "nest", nest); }
void serialize_nest_state_field(base::JsonWriter& w, std::string_view key, NestState state) { w.field(key, state); }
void serialize_signal_kind_field(base::JsonWriter& w, SignalKind kind) { w.field("kind", kind); }
void serialize_chart_payload(base::JsonWriter& w, const ChartPayload& payload) { w.value(payload); }

}  // namespace strovant::protocol
