// Runs the single-level engine over bars read from a CSV file and prints one line
//
//   bars N strokes S centres C seconds T
//
// so that the engine can be set side by side with other analysers on the same bars. The file has the
// header "time,open,high,low,close"; times are "%Y-%m-%d" or "%Y-%m-%d %H:%M:%S", in ascending order.
// T is the analysis alone (pushing every bar, the centres, the stage events and the stroke geometry), not
// the reading of the file; C counts the centres that pass the validity tests.
//
// Without a file (as `make bench` runs it) the program analyses a generated random walk of 10,000 bars.
// Arguments starting with "--" are ignored, so the benchmark runner's flags do no harm.
#include <charconv>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "aldergrim/analyzer.hpp"
#include "aldergrim/centre.hpp"
#include "aldergrim/geometry.hpp"
#include "aldergrim/stage.hpp"
#include "testing/series_builder.hpp"

namespace {

using namespace aldergrim;

std::optional<double> parse_number(std::string_view text) {
  double v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return v;
}

std::optional<DateTime> parse_time(std::string_view text) {
  if (text.size() == 10) {
    if (std::optional<strovant::base::Date> d = strovant::base::Date::parse(text)) {
      return DateTime(*d);
    }
    return std::nullopt;
  }
  return DateTime::parse(text, ' ', false);
}

std::vector<std::string_view> split(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t at = 0;
  while (true) {
    const std::size_t comma = line.find(',', at);
    fields.push_back(line.substr(at, comma == std::string_view::npos ? std::string_view::npos : comma - at));
    if (comma == std::string_view::npos) {
      return fields;
    }
    at = comma + 1;
  }
}

// The bars of the file, or a message naming what is wrong with it.
std::pair<std::vector<AnalysisBar>, std::string> read_bars(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return {{}, std::string("cannot open ") + path};
  }
  std::vector<AnalysisBar> bars;
  std::string line;
  std::size_t number = 0;
  while (std::getline(in, line)) {
    ++number;
    std::string_view text(line);
    if (!text.empty() && text.back() == '\r') {
      text.remove_suffix(1);
    }
    if (number == 1) {
      if (text != "time,open,high,low,close") {
        return {{}, "the header must be time,open,high,low,close"};
      }
      continue;
    }
    if (text.empty()) {
      continue;
    }
    const std::vector<std::string_view> f = split(text);
    const std::optional<DateTime> dt = f.size() == 5 ? parse_time(f[0]) : std::nullopt;
    const std::optional<double> high = f.size() == 5 ? parse_number(f[2]) : std::nullopt;
    const std::optional<double> low = f.size() == 5 ? parse_number(f[3]) : std::nullopt;
    const std::optional<double> close = f.size() == 5 ? parse_number(f[4]) : std::nullopt;
    if (!dt || !high || !low || !close || !parse_number(f[1])) {
      return {{}, "line " + std::to_string(number) + ": expected time,open,high,low,close"};
    }
    bars.push_back(AnalysisBar{*high, *low, *close, 0, *dt});
  }
  return {std::move(bars), {}};
}

}  // namespace

int main(int argc, char** argv) {
  const char* path = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]).starts_with("--")) continue;
    path = argv[i];
  }
  std::vector<AnalysisBar> bars;
  if (path) {
    auto [read, error] = read_bars(path);
    if (!error.empty()) {
      std::fprintf(stderr, "bars_csv_bench: %s: %s\n", path, error.c_str());
      return 1;
    }
    bars = std::move(read);
  } else {
    bars = testing::random_walk_bars(10'000, 20240102, 0.01);
  }

  const auto started = std::chrono::steady_clock::now();
  Analyzer analyzer;
  for (const AnalysisBar& bar : bars) {
    analyzer.push_bar(bar);
  }
  const std::size_t strokes = analyzer.strokes().size();
  std::size_t centres = 0;
  for (const Centre& c : build_centres(analyzer.strokes(), strokes)) {
    centres += centre_is_valid(analyzer.strokes(), c) ? 1 : 0;
  }
  [[maybe_unused]] const std::vector<StageEvent> stages = detect_stages(analyzer);
  [[maybe_unused]] const StructureGeometry geometry = stroke_geometry(std::move(analyzer));
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;

  std::printf("bars %zu strokes %zu centres %zu seconds %.6f\n", bars.size(), strokes, centres, took.count());
  return 0;
}
