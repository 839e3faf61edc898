// Runs the single-level engine over bars read from a CSV file and prints one line
//
//   bars N strokes S centres C seconds T
//
// so that the engine can be set side by side with other analysers on the same bars. The file has the
// header "time,open,high,low,close"; times are "%Y-%m-%d" or "%Y-%m-%d %H:%M:%S", in ascending order.
// T is the analysis alone (pushing every bar, the centres, the stage events and the stroke geometry), not
// the reading of the file; C counts the centres that pass the validity tests.
//
// Without a file (as `make bench` runs it) the program analyses a generated daily random walk of 20,000
// bars (`--bars=N` for another length). `--repeat=N` analyses the bars N times and prints the fastest run.
// `--faults` adds a second line, "faults F", the minor page faults the first analysis took (in a fresh
// process: what it pays the kernel for pages it has never had). Other arguments starting with "--" are
// ignored, so the benchmark runner's flags do no harm.
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <sys/resource.h>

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

// The value of `--name=N`, when `arg` is that flag with a whole number.
std::optional<std::size_t> count_flag(std::string_view arg, std::string_view name) {
  if (!arg.starts_with(name) || arg.size() <= name.size()) return std::nullopt;
  std::size_t v = 0;
  const char* first = arg.data() + name.size();
  const auto [end, ec] = std::from_chars(first, arg.data() + arg.size(), v);
  if (ec != std::errc() || end != arg.data() + arg.size()) return std::nullopt;
  return v;
}

struct Counts {
  std::size_t strokes = 0;
  std::size_t centres = 0;
};

// Kept out of line so that a profiler can count the analysis alone.
[[gnu::noinline]] Counts analyse(const std::vector<AnalysisBar>& bars) {
  Analyzer analyzer;
  analyzer.push_bars(bars);
  Counts counts;
  counts.strokes = analyzer.strokes().size();
  for (const Centre& c : build_centres(analyzer.strokes(), counts.strokes)) {
    counts.centres += centre_is_valid(analyzer.strokes(), c) ? 1 : 0;
  }
  [[maybe_unused]] const std::vector<StageEvent> stages = detect_stages(analyzer);
  [[maybe_unused]] const StructureGeometry geometry = stroke_geometry(std::move(analyzer));
  return counts;
}

long minor_faults() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

}  // namespace

int main(int argc, char** argv) {
  const char* path = nullptr;
  std::size_t generated = 20'000;
  std::size_t repeat = 1;
  bool faults = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg(argv[i]);
    if (const auto n = count_flag(arg, "--bars=")) generated = *n;
    if (const auto n = count_flag(arg, "--repeat=")) repeat = std::max<std::size_t>(*n, 1);
    if (arg == "--faults") faults = true;
    if (arg.starts_with("--")) continue;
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
    testing::SeriesOptions daily;
    daily.start = DateTime(*strovant::base::Date::parse("1950-01-02"));
    daily.step_seconds = 86'400;
    bars = testing::random_walk_bars(generated, 20240102, 0.01, daily);
  }

  Counts counts;
  double fastest = 0;
  long first_faults = 0;
  for (std::size_t run = 0; run < repeat; ++run) {
    const long faults_before = run == 0 ? minor_faults() : 0;
    const auto started = std::chrono::steady_clock::now();
    counts = analyse(bars);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    if (run == 0) first_faults = minor_faults() - faults_before;
    if (run == 0 || took.count() < fastest) fastest = took.count();
  }

  std::printf("bars %zu strokes %zu centres %zu seconds %.6f\n", bars.size(), counts.strokes, counts.centres,
              fastest);
  if (faults) std::printf("faults %ld\n", first_faults);
  return 0;
}
