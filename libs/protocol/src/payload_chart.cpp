#include "protocol/payload_chart.hpp"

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

}  // namespace

void json_write(base::JsonWriter& w, const ChartPayload& payload) {
  w.out().reserve(w.out().size() + estimated_bytes(payload));
  w.begin_object();
  w.field("symbol", payload.symbol);
  w.field("period", payload.period);
  w.field("price_scale", payload.price_scale);
  serialize_quote_field(w, payload.quote);
  w.field("bars", payload.bars);
  w.field("forming", payload.forming);
  w.field("fractals", payload.fractals);
  serialize_strokes_field(w, payload.strokes);
  serialize_opt_stroke_field(w, "extending", payload.extending);
  serialize_opt_stroke_field(w, "unfinished", payload.unfinished);
  serialize_centres_field(w, payload.centres);
  serialize_markers_field(w, payload.markers);
  serialize_macd_field(w, payload.macd);
  serialize_nest_field(w, payload.nest);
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
