// Parsing the vendor's two largest routine replies: a quote reply of 80 entries (one full poll request)
// and a page of 800 one-minute bars (the largest minute K-line request), both built in code. The quote
// reply is GB18030, so its decoding is measured on its own too.
#include <benchmark/benchmark.h>

#include <string>

#include "market/kline.hpp"
#include "market/quote.hpp"
#include "net/gb18030.hpp"
#include "protocol/symbol.hpp"

namespace {

using namespace strovant;

// Builds the reply as UTF-8, 80 entries with codes 600000 to 600079, and encodes the whole at the
// end. Each entry is 62 columns joined by tildes.
std::string quote_reply_80() {
  std::string text;
  for (int i = 0; i < 80; ++i) {
    const std::string code = std::to_string(600000 + i);
    std::string cols[62];
    // Columns not set below stay "0", so the entry keeps its full width and the positions of the
    // later columns hold.
    for (auto& c : cols) c = "0";
    cols[0] = "1";
    cols[1] = "浦发银行";
    cols[2] = code;
    cols[3] = "10.50";
    cols[4] = "10.20";
    cols[5] = "10.30";
    // Price and volume alternate: columns 9 to 18 fall from 10.49 to 10.45, and columns 19 to 28
    // rise from 10.50 to 10.54. The next column used is 29.
    for (int l = 0; l < 5; ++l) {
      cols[9 + 2 * l] = "10.4" + std::to_string(9 - l);
      cols[10 + 2 * l] = std::to_string(1000 + 37 * l);
      cols[19 + 2 * l] = "10.5" + std::to_string(l);
      cols[20 + 2 * l] = std::to_string(2000 + 41 * l);
    }
    cols[29] = "";
    cols[30] = "20240506103000";
    cols[33] = "10.60";
    cols[34] = "10.10";
    cols[35] = "10.50/123456/129629";
    cols[36] = "123456";
    cols[37] = "12962.88";
    cols[44] = "3077.45";
    cols[45] = "3081.77";
    cols[47] = "11.22";
    cols[48] = "9.18";
    cols[57] = "12962.88";
    cols[61] = "GP-A";
    text += "v_sh" + code + "=\"";
    // The separator goes before every column but the first, so an empty column, such as 29, shows
    // as two tildes in a row.
    for (int c = 0; c < 62; ++c) text += (c ? "~" : "") + cols[c];
    text += "\";\n";
  }
  return *net::encode_gb18030(text);
}

// Runs from 6 May over three full days of 240 bars and the first 80 minutes of a fourth.
std::string minute_page_800() {
  std::string bars;
  int minute = 0;
  for (int day = 0; minute < 800; ++day) {
    // Both limits are needed: 240 ends a day, and `minute`, which carries on across days, ends the
    // page partway through the last one.
    for (int m = 0; m < 240 && minute < 800; ++m, ++minute) {
      const int of_day = m < 120 ? 9 * 60 + 31 + m : 13 * 60 + 1 + (m - 120);
      char stamp[16];
      std::snprintf(stamp, sizeof stamp, "202405%02d%02d%02d", 6 + day, of_day / 60, of_day % 60);
      // Base prices run from 1000 to 1049 hundredths. The first bar has base 1000 and is written
      // as 10.00, 10.02, 10.05, 9.97 and volume 100. The two-digit padding matters: without it
      // 1002 would become 10.2.
      const int base = 1000 + (minute * 7) % 50;
      char bar[160];
      std::snprintf(bar, sizeof bar, R"(%s["%s","%d.%02d","%d.%02d","%d.%02d","%d.%02d","%d"])", minute ? "," : "",
                    stamp, base / 100, base % 100, (base + 2) / 100, (base + 2) % 100, (base + 5) / 100,
                    (base + 5) % 100, (base - 3) / 100, (base - 3) % 100, 100 + minute % 900);
      bars += bar;
    }
  }
  // The keys `sh600000` and `m1` have to agree with the symbol and the key that
  // `BM_ParseMinutePage800` passes to the parser.
  return R"({"code":0,"msg":"","data":{"sh600000":{"m1":[)" + bars + "]}}}";
}

void BM_ParseQuoteReply80(benchmark::State& state) {
  const std::string body = quote_reply_80();
  for (auto _ : state) {
    auto quotes = market::parse_quote_reply(body);
    // The count is checked as well as success, so a parse that dropped entries cannot pass as a
    // fast one.
    if (!quotes || quotes->size() != 80) state.SkipWithError("quote reply did not parse");
    benchmark::DoNotOptimize(quotes);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_ParseQuoteReply80);

// Uses the same body as `BM_ParseQuoteReply80`, so the two times can be set side by side.
void BM_DecodeQuoteReply80(benchmark::State& state) {
  const std::string body = quote_reply_80();
  for (auto _ : state) benchmark::DoNotOptimize(net::decode_gb18030(body));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_DecodeQuoteReply80);

void BM_ParseMinutePage800(benchmark::State& state) {
  const std::string body = minute_page_800();
  const auto symbol = *protocol::parse_symbol("600000.SH");
  for (auto _ : state) {
    auto page = market::parse_kline_reply(body, symbol, protocol::Period::min1, "m1");
    if (!page || page->bars.size() != 800) state.SkipWithError("minute page did not parse");
    benchmark::DoNotOptimize(page);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_ParseMinutePage800);

}  // namespace

BENCHMARK_MAIN();
