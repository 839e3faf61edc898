// Reading and writing a payload of about 1 MB through the JSON layer, beside nlohmann-json's own parse and
// dump of the same document. The payload is chart-like: a list of bars, each a record with a nested
// symbol, an enumeration, a date-time, integers and an optional, plus a float series.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "base/json_read.hpp"
#include "base/json_write.hpp"
#include "protocol/market.hpp"

namespace {

using strovant::base::DateTime;
using strovant::protocol::Period;
using strovant::protocol::RawBar;

// Filled by position in `payload()`, with close standing before high and low; a change in the
// order of members must be matched there.
struct BenchBar {
  strovant::protocol::Symbol symbol;
  Period period = Period::min5;
  DateTime dt;
  int64_t open_scaled = 0;
  int64_t close_scaled = 0;
  int64_t high_scaled = 0;
  int64_t low_scaled = 0;
  int64_t volume_shares = 0;
  std::optional<int64_t> amount_cents;
};
// The `type_identity` parameter carries the type alone, so argument-dependent lookup can find this
// overload in the unnamed namespace without a `BenchBar` object.
constexpr auto json_fields(std::type_identity<BenchBar>) {
  using R = BenchBar;
  namespace b = strovant::base;
  return b::json_record<R>("BenchBar", b::field("symbol", &R::symbol), b::field("period", &R::period),
                           b::field("dt", &R::dt), b::field("open_scaled", &R::open_scaled),
                           b::field("close_scaled", &R::close_scaled), b::field("high_scaled", &R::high_scaled),
                           b::field("low_scaled", &R::low_scaled), b::field("volume_shares", &R::volume_shares),
                           b::field("amount_cents", &R::amount_cents));
}

struct BenchPayload {
  std::string name;
  std::vector<BenchBar> bars;
  std::vector<double> dif;
};
// The `bars` field nests records described by the overload for `BenchBar`, which is why that one
// is declared first.
constexpr auto json_fields(std::type_identity<BenchPayload>) {
  using R = BenchPayload;
  namespace b = strovant::base;
  return b::json_record<R>("BenchPayload", b::field("name", &R::name), b::field("bars", &R::bars),
                           b::field("dif", &R::dif));
}

// Built on the first call and shared from then on. The benchmarks reach it before their loops, so
// building it is not timed.
const BenchPayload& payload() {
  static const BenchPayload p = [] {
    BenchPayload out;
    // Chinese text and embedded quotation marks, so the string needs both multi-byte characters
    // and escapes.
    out.name = "平安银行 \"5m\"";
    const auto symbol = *strovant::protocol::parse_symbol("000001.SZ");
    DateTime dt = *DateTime::parse_iso("2024-01-02T09:35:00");
    int64_t price = 1234;
    for (int i = 0; i < 4500; ++i) {
      // Steps lie between -5 and 5. As 7919 leaves 10 when divided by 11, they begin -5, +5, +4
      // and add up to zero over any 11 bars, so the price returns to 1234 every 11 bars and its
      // digit count stays the same.
      price += (i * 7919) % 11 - 5;
      // The offsets keep low <= open <= close <= high. Every third bar, starting with the first,
      // has no amount, so both states of the optional occur.
      BenchBar bar{symbol, Period::min5, dt, price, price + 3, price + 5, price - 4, 100 * (i % 977 + 1),
                   i % 3 == 0 ? std::nullopt : std::optional<int64_t>(price * 12345)};
      out.bars.push_back(bar);
      out.dif.push_back(0.001 * (i % 1000) - 0.3333333333333333);
      // Adds five minutes without regard to sessions or nights; the labels just have to be
      // distinct and rising.
      dt = *dt.add_seconds(300);
    }
    return out;
  }();
  return p;
}

// The text comes from the layer's own writer, and all the reading benchmarks take this one string,
// so their byte rates can be compared directly.
const std::string& payload_text() {
  static const std::string text = strovant::base::to_json(payload());
  return text;
}

void BM_LayerWrite(benchmark::State& state) {
  const BenchPayload& p = payload();
  std::string out;
  for (auto _ : state) {
    // Without the clear, each pass would append another document. The string itself is kept
    // between passes, so its buffer can be used again.
    out.clear();
    strovant::base::JsonWriter w(out);
    w.value(p);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * out.size()));
}
BENCHMARK(BM_LayerWrite);

// Measures the whole way from text to a filled `BenchPayload`; a failed read ends the benchmark
// with the error's text.
void BM_LayerRead(benchmark::State& state) {
  const std::string& text = payload_text();
  for (auto _ : state) {
    auto r = strovant::base::read_json_text<BenchPayload>(text);
    if (!r) state.SkipWithError(r.error().to_string().c_str());
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_LayerRead);

// Stops at the parsed document. The gap to `BM_LayerRead` shows what filling the typed records
// costs.
void BM_LayerParseOnly(benchmark::State& state) {
  const std::string& text = payload_text();
  for (auto _ : state) {
    auto doc = strovant::base::parse_json(text);
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_LayerParseOnly);

// The ordered variant keeps object members in the order of the text, unlike the default
// `nlohmann::json`, which sorts them by key.
void BM_NlohmannParse(benchmark::State& state) {
  const std::string& text = payload_text();
  for (auto _ : state) {
    auto j = nlohmann::ordered_json::parse(text);
    benchmark::DoNotOptimize(j);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_NlohmannParse);

void BM_NlohmannDump(benchmark::State& state) {
  const auto j = nlohmann::ordered_json::parse(payload_text());
  size_t size = 0;
  for (auto _ : state) {
    // An indent of -1 gives compact text, `false` leaves Chinese characters unescaped, and
    // `replace` substitutes invalid UTF-8 where the default handler would throw. A new string is
    // made on each pass, while `BM_LayerWrite` reuses its own.
    std::string out = j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    size = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}
BENCHMARK(BM_NlohmannDump);

}  // namespace

BENCHMARK_MAIN();
