// The chart payload: one security on one period with the structure the analysis found, as the K-line
// chart of the UI draws it. The records are filled by the structure-facts code and written here as they
// are given: nothing is sorted, filtered or rounded on the way out.
//
// Value forms are those of protocol/payload_market.hpp. The MACD and nest sections are the only payload
// floats: each of `dif`, `dea`, `hist` and `divergence_ratio` is null on its own when absent or not finite
// (the first MACD points, before the series has a value, are NaN).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/date_time.hpp"
#include "base/json_record.hpp"
#include "base/json_write.hpp"
#include "protocol/enums.hpp"
#include "protocol/market.hpp"
#include "protocol/period.hpp"
#include "protocol/symbol.hpp"

namespace strovant::protocol {

// A price at a moment; written under the caller's key (`start`, `end`, `point`).
struct PricePoint {
  base::DateTime at;
  int64_t price_scaled = 0;

  friend bool operator==(const PricePoint&, const PricePoint&) = default;
};
constexpr auto json_fields(std::type_identity<PricePoint>) {
  using R = PricePoint;
  return base::json_record<R>("PricePoint", base::field("at", &R::at), base::field("price_scaled", &R::price_scaled));
}
// The record's form, written in one step: the chart's fractals, strokes and markers hold thousands.
void json_write(base::JsonWriter& w, const PricePoint& point);

struct Stroke {
  PricePoint start;
  PricePoint end;

  friend bool operator==(const Stroke&, const Stroke&) = default;
};
constexpr auto json_fields(std::type_identity<Stroke>) {
  using R = Stroke;
  return base::json_record<R>("Stroke", base::field("start", &R::start), base::field("end", &R::end));
}

enum class FractalKind : uint8_t { top, bottom };
inline constexpr std::string_view kFractalKindTexts[] = {"top", "bottom"};
constexpr std::span<const std::string_view> wire_texts(FractalKind) { return kFractalKindTexts; }

struct ChartFractal {
  PricePoint point;
  FractalKind kind = FractalKind::top;

  friend bool operator==(const ChartFractal&, const ChartFractal&) = default;
};
constexpr auto json_fields(std::type_identity<ChartFractal>) {
  using R = ChartFractal;
  return base::json_record<R>("ChartFractal", base::field("point", &R::point), base::field("kind", &R::kind));
}

// A price range where at least three strokes overlap: the core [zd, zg] inside the range [dd, gg].
struct ChartCentre {
  base::DateTime start_at;
  base::DateTime end_at;
  int64_t zd_scaled = 0;
  int64_t zg_scaled = 0;
  int64_t dd_scaled = 0;
  int64_t gg_scaled = 0;

  friend bool operator==(const ChartCentre&, const ChartCentre&) = default;
};
constexpr auto json_fields(std::type_identity<ChartCentre>) {
  using R = ChartCentre;
  return base::json_record<R>("ChartCentre", base::field("start_at", &R::start_at), base::field("end_at", &R::end_at),
                              base::field("zd_scaled", &R::zd_scaled), base::field("zg_scaled", &R::zg_scaled),
                              base::field("dd_scaled", &R::dd_scaled), base::field("gg_scaled", &R::gg_scaled));
}

// A buy or sell point.
struct ChartMarker {
  PricePoint point;
  SignalKind kind = SignalKind::b1;

  friend bool operator==(const ChartMarker&, const ChartMarker&) = default;
};
constexpr auto json_fields(std::type_identity<ChartMarker>) {
  using R = ChartMarker;
  return base::json_record<R>("ChartMarker", base::field("point", &R::point), base::field("kind", &R::kind));
}

struct ChartMacdPoint {
  base::DateTime at;
  std::optional<double> dif;
  std::optional<double> dea;
  std::optional<double> hist;

  friend bool operator==(const ChartMacdPoint&, const ChartMacdPoint&) = default;
};
constexpr auto json_fields(std::type_identity<ChartMacdPoint>) {
  using R = ChartMacdPoint;
  return base::json_record<R>("ChartMacdPoint", base::field("at", &R::at), base::field("dif", &R::dif),
                              base::field("dea", &R::dea), base::field("hist", &R::hist));
}

// The current period seen with the period above and below it at one moment.
struct NestPoint {
  base::DateTime at;
  std::optional<Period> upper_period;  // none on the coarsest period
  NestState upper_state = NestState::unavailable;
  NestState current_state = NestState::unavailable;
  std::optional<Period> lower_period;  // none on the finest period
  NestState lower_state = NestState::unavailable;
  std::optional<double> divergence_ratio;
  std::string summary;

  friend bool operator==(const NestPoint&, const NestPoint&) = default;
};
constexpr auto json_fields(std::type_identity<NestPoint>) {
  using R = NestPoint;
  return base::json_record<R>("NestPoint", base::field("at", &R::at), base::field("upper_period", &R::upper_period),
                              base::field("upper_state", &R::upper_state),
                              base::field("current_state", &R::current_state),
                              base::field("lower_period", &R::lower_period),
                              base::field("lower_state", &R::lower_state),
                              base::field("divergence_ratio", &R::divergence_ratio),
                              base::field("summary", &R::summary));
}

// The result of the chart command, keys in this order.
struct ChartPayload {
  Symbol symbol;
  Period period = Period::day;
  uint64_t price_scale = 100;
  std::optional<Quote> quote;
  std::vector<RawBar> bars;
  std::optional<RawBar> forming;  // the bar still forming from live quotes
  std::vector<ChartFractal> fractals;
  std::vector<Stroke> strokes;
  std::optional<Stroke> extending;   // the move after the last stroke, extending it
  std::optional<Stroke> unfinished;  // the move after the last stroke, running the other way
  std::vector<ChartCentre> centres;
  std::vector<ChartMarker> markers;
  std::vector<ChartMacdPoint> macd;
  std::vector<NestPoint> nest;

  friend bool operator==(const ChartPayload&, const ChartPayload&) = default;
};
void json_write(base::JsonWriter& w, const ChartPayload& payload);

// Entry writers of the chart payload.
void serialize_point_field(base::JsonWriter& w, std::string_view key, const PricePoint& point);
void serialize_stroke(base::JsonWriter& w, const Stroke& stroke);
void serialize_strokes_field(base::JsonWriter& w, std::span<const Stroke> strokes);
// `extending` or `unfinished`: the stroke, or null.
void serialize_opt_stroke_field(base::JsonWriter& w, std::string_view key, const std::optional<Stroke>& stroke);
void serialize_centres_field(base::JsonWriter& w, std::span<const ChartCentre> centres);
void serialize_markers_field(base::JsonWriter& w, std::span<const ChartMarker> markers);
void serialize_macd_field(base::JsonWriter& w, std::span<const ChartMacdPoint> macd);
void serialize_nest_field(base::JsonWriter& w, std::span<const NestPoint> nest);
void serialize_nest_state_field(base::JsonWriter& w, std::string_view key, NestState state);
// "kind": the signal kind (chart markers and active signals).
void serialize_signal_kind_field(base::JsonWriter& w, SignalKind kind);
void serialize_chart_payload(base::JsonWriter& w, const ChartPayload& payload);

}  // namespace strovant::protocol
