// Strovant entry point. Until the desktop program exists this runs the structure engine over a built-in
// daily price series and prints what it finds: strokes, centres and buy stages.
#include <cmath>
#include <cstdio>
#include <vector>

#include "aldergrim/analyzer.hpp"
#include "aldergrim/centre.hpp"
#include "aldergrim/stage.hpp"
#include "base/date_time.hpp"

namespace {

// A daily series that swings between rising and falling legs: a long sine wave with a slow drift and a
// little deterministic noise, one bar per weekday.
std::vector<aldergrim::AnalysisBar> demo_bars() {
  using strovant::base::Date;
  using strovant::base::DateTime;
  std::vector<aldergrim::AnalysisBar> bars;
  Date day = *Date::parse("2023-01-03");
  uint64_t noise = 0x9e3779b97f4a7c15ULL;
  for (int i = 0; bars.size() < 360; ++i) {
    if (day.iso_weekday() <= 5) {
      noise ^= noise << 13;
      noise ^= noise >> 7;
      noise ^= noise << 17;
      const double jitter = static_cast<double>(noise % 1000) / 1000.0 - 0.5;
      const double mid = 10.0 + 0.004 * i + 1.6 * std::sin(i / 9.0) + 0.5 * std::sin(i / 2.3) + 0.15 * jitter;
      const double close = std::round((mid + 0.05 * jitter) * 100) / 100;
      bars.push_back({std::round((mid + 0.12) * 100) / 100, std::round((mid - 0.12) * 100) / 100, close,
                      1'000'000, *DateTime::from_hms(day, 15, 0, 0)});
    }
    day = *day.succ();
  }
  return bars;
}

const char* direction_text(aldergrim::Direction d) { return d == aldergrim::Direction::Up ? "向上" : "向下"; }

}  // namespace

int main() {
  aldergrim::Analyzer analyzer;
  const auto bars = demo_bars();
  for (const auto& bar : bars) analyzer.push_bar(bar);

  std::printf("Strovant 结构引擎演示：%zu 根日线\n\n", bars.size());
  std::printf("笔（%zu）\n", analyzer.strokes().size());
  for (const auto& s : analyzer.strokes()) {
    std::printf("  %s  %s %.2f → %s %.2f\n", direction_text(s.direction), s.start.dt.date().to_string().c_str(),
                s.start.price, s.end.dt.date().to_string().c_str(), s.end.price);
  }
  const auto& strokes = analyzer.strokes();
  const auto centres = aldergrim::build_centres(strokes, strokes.size());
  std::printf("\n中枢\n");
  for (const auto& c : centres) {
    if (!aldergrim::centre_is_valid(strokes, c)) continue;
    std::printf("  %s — %s  ZD %.2f  ZG %.2f\n", c.start_at.date().to_string().c_str(),
                c.end_at.date().to_string().c_str(), c.zd, c.zg);
  }
  const auto stages = aldergrim::detect_stages(analyzer);
  std::printf("\n买点阶段：%zu 个\n", stages.size());
  return 0;
}
