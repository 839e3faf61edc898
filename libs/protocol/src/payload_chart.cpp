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

// The texts the bars, MACD points and nest points of one chart share: the bars all carry the chart's
// symbol and period, and neighbouring nest points mostly read alike. Each shared text is formed once and
// copied where it repeats, and a row of the usual form goes out in one step; the output is the one the
// plain record writers give. The date-times come from the writer, which keeps the last date and time of
// day it wrote: the three lists each run through the same instants in order.
class SharedTexts {
 public:
  explicit SharedTexts(base::JsonWriter& w) : w_(w) {}

  // A bar as the record writer writes it.
  void bar(const ChartPayload& payload, const RawBar& bar) {
    if (!own_series(payload, bar) || !base::JsonWriter::plain_date(bar.dt.date()) || !have_head(payload)) {
      w_.begin_object();
      w_.field("symbol", bar.symbol);
      w_.field("period", bar.period);
      w_.key("dt");
      w_.date_time(bar.dt);
      // The writer owes a comma after the date-time as after the object, so its state stays right.
      append_at_most(kBarFieldsRoom, [&bar](char* at) { return bar_fields(at, bar); });
      return;
    }
    // `{"symbol":…,"period":…,"dt":` is the same for every bar of the chart's own series.
    w_.value_at_most(sizeof head_ + base::JsonWriter::kDateTimeRoom + kBarFieldsRoom, [&](char* at) {
      std::memcpy(at, head_, sizeof head_);
      at = w_.write_date_time(at + head_size_, bar.dt);
      return bar_fields(at, bar);
    });
  }

  // A MACD point as the record writer writes it.
  void macd(const ChartMacdPoint& p) {
    if (!base::JsonWriter::plain_date(p.at.date())) {
      w_.begin_object();
      w_.key("at");
      w_.date_time(p.at);
      append_at_most(kMacdFieldsRoom, [&p](char* at) { return macd_fields(at, p); });
      return;
    }
    w_.value_at_most(6 + base::JsonWriter::kDateTimeRoom + kMacdFieldsRoom, [&](char* at) {
      at = w_.write_date_time(keyed_text(at, "{\"at\":"), p.at);
      return macd_fields(at, p);
    });
  }

  // A nest point as the record writer writes it. A run of points equal but for their date-times is
  // written once and the rest of its text copied.
  void nest(const NestPoint& p) {
    if (tail_point_ && same_tail(*tail_point_, p) && base::JsonWriter::plain_date(p.at.date())) {
      w_.value_at_most(6 + base::JsonWriter::kDateTimeRoom + tail_json_.size(), [&](char* at) {
        at = w_.write_date_time(keyed_text(at, "{\"at\":"), p.at);
        std::memcpy(at, tail_json_.data(), tail_json_.size());
        return at + tail_json_.size();
      });
      return;
    }
    w_.begin_object();
    w_.key("at");
    w_.date_time(p.at);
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
  static constexpr size_t kBarFieldsRoom = 6 * (20 + 20) + 1;
  static constexpr size_t kMacdFieldsRoom = 3 * (8 + base::kF64JsonMax) + 1;

  static bool own_series(const ChartPayload& payload, const RawBar& bar) {
    return bar.period == payload.period && bar.symbol.exchange() == payload.symbol.exchange() &&
           bar.symbol.code() == payload.symbol.code();
  }

  // Forms the bars' shared head once; false when it does not fit its block.
  bool have_head(const ChartPayload& payload) {
    if (head_size_ == 0 && !head_failed_) {
      std::string text;
      base::JsonWriter head(text);
      head.begin_object();
      head.field("symbol", payload.symbol);
      head.field("period", payload.period);
      head.key("dt");
      if (text.size() <= sizeof head_) {
        std::memcpy(head_, text.data(), text.size());
        head_size_ = text.size();
      } else {
        head_failed_ = true;
      }
    }
    return head_size_ != 0;
  }

  // The integer fields and the closing brace of a bar after its date-time.
  static char* bar_fields(char* at, const RawBar& bar) {
    at = keyed_decimal(at, ",\"open_scaled\":", bar.open_scaled);
    at = keyed_decimal(at, ",\"close_scaled\":", bar.close_scaled);
    at = keyed_decimal(at, ",\"high_scaled\":", bar.high_scaled);
    at = keyed_decimal(at, ",\"low_scaled\":", bar.low_scaled);
    at = keyed_decimal(at, ",\"volume_shares\":", bar.volume_shares);
    at = keyed_text(at, ",\"amount_cents\":");
    at = bar.amount_cents ? base::write_decimal(at, *bar.amount_cents) : keyed_text(at, "null");
    *at++ = '}';
    return at;
  }

  // The rest of a MACD point after its date-time.
  static char* macd_fields(char* at, const ChartMacdPoint& p) {
    at = keyed_number(at, ",\"dif\":", p.dif);
    at = keyed_number(at, ",\"dea\":", p.dea);
    at = keyed_number(at, ",\"hist\":", p.hist);
    *at++ = '}';
    return at;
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
  char head_[96] = {};  // the bars' shared head, `{` included, padded for a whole-block copy
  size_t head_size_ = 0;
  bool head_failed_ = false;
  bool have_summary_ = false;
  std::string summary_;
  std::string summary_json_;
  const NestPoint* tail_point_ = nullptr;  // the point `tail_json_` was written for
  std::string tail_json_;
};

}  // namespace

void json_write(base::JsonWriter& w, const ChartPayload& payload) {
  w.out().reserve(w.out().size() + estimated_bytes(payload));
  w.begin_object();
  w.field("symbol", payload.symbol);
  w.field("period", payload.period);
  w.field("price_scale", payload.price_scale);
  serialize_quote_field(w, payload.quote);
  SharedTexts texts(w);
  w.key("bars").begin_array();
  for (const RawBar& bar : payload.bars) texts.bar(payload, bar);
  w.end_array();
  w.field("forming", payload.forming);
  w.field("fractals", payload.fractals);
  serialize_strokes_field(w, payload.strokes);
  serialize_opt_stroke_field(w, "extending", payload.extending);
  serialize_opt_stroke_field(w, "unfinished", payload.unfinished);
  serialize_centres_field(w, payload.centres);
  serialize_markers_field(w, payload.markers);
  w.key("macd").begin_array();
  for (const ChartMacdPoint& p : payload.macd) texts.macd(p);
  w.end_array();
  w.key("nest").begin_array();
  for (const NestPoint& p : payload.nest) texts.nest(p);
  w.end_array();
  w.end_object();
}

void json_write(base::JsonWriter& w, const PricePoint& point) {
  if (!base::JsonWriter::plain_date(point.at.date())) {
    w.begin_object();
    w.field("at", point.at);
    w.field("price_scaled", point.price_scaled);
    w.end_object();
    return;
  }
  w.value_at_most(6 + base::JsonWriter::kDateTimeRoom + 16 + 20 + 1, [&](char* at) {
    std::memcpy(at, "{\"at\":", 6);
    at = w.write_date_time(at + 6, point.at);
    std::memcpy(at, ",\"price_scaled\":", 16);
    at = base::write_decimal(at + 16, point.price_scaled);
    *at++ = '}';
    return at;
  });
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
