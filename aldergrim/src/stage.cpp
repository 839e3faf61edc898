#include "aldergrim/stage.hpp"

#include <algorithm>
#include <cmath>
#include <span>

#include "stage_detect.hpp"

namespace aldergrim {
namespace {

// One detection: the analyzer's strokes and bars, and the readings it needs, made at most once.
class Detection {
 public:
  Detection(const Analyzer& analyzer, const detail::CentreWalk& walk, const MacdSeries* macd,
            const BarListFacts* facts)
      : bars_(analyzer.bars()), strokes_(analyzer.strokes()), walk_(walk), macd_(macd), facts_(facts) {}

  std::size_t len() const { return strokes_.size(); }
  const AnalyzerStroke& stroke(std::size_t i) const { return strokes_[i]; }
  std::optional<Centre> last_valid_centre(std::size_t count) const {
    return walk_.last_valid(strokes_, count);
  }

  // The negative histogram area over stroke i, when the reading has one.
  std::optional<double> down_power(std::size_t i) {
    return reader().read(strokes_[i].start.dt, strokes_[i].end.dt).negative_area;
  }

  // Whether every bar after stroke b's end, up to the end of stroke a - 1 (the last bar when a is the
  // stroke count), has a low strictly above x.
  bool low_holds(std::size_t a, std::size_t b, double x) {
    DateTime limit;
    if (a == len()) {
      if (bars_.empty()) {
        return false;
      }
      limit = bars_.back().dt;
    } else {
      limit = strokes_[a - 1].end.dt;
    }
    const DateTime after = strokes_[b].end.dt;
    if (limit < after) {
      return false;
    }
    auto above = [x](const AnalysisBar& bar) { return bar.low > x; };
    if (facts().increasing()) {
      auto later = [](const DateTime& t, const AnalysisBar& bar) { return t < bar.dt; };
      auto lo = std::upper_bound(bars_.begin(), bars_.end(), after, later);
      auto hi = std::upper_bound(lo, bars_.end(), limit, later);
      return std::all_of(lo, hi, above);
    }
    return std::all_of(bars_.begin(), bars_.end(), [&](const AnalysisBar& bar) {
      return !(after < bar.dt && bar.dt <= limit) || above(bar);
    });
  }

 private:
  const BarListFacts& facts() {
    if (!facts_) {
      own_facts_.emplace(bars_);
      facts_ = &*own_facts_;
    }
    return *facts_;
  }

  const PowerReader& reader() {
    if (!reader_) {
      if (!macd_) {
        own_macd_ = macd_of_closes(bars_);
        macd_ = &*own_macd_;
      }
      reader_.emplace(bars_, *macd_, facts());
    }
    return *reader_;
  }

  std::span<const AnalysisBar> bars_;
  std::span<const AnalyzerStroke> strokes_;
  const detail::CentreWalk& walk_;
  const MacdSeries* macd_;
  const BarListFacts* facts_;
  std::optional<MacdSeries> own_macd_;
  std::optional<BarListFacts> own_facts_;
  std::optional<PowerReader> reader_;
};

bool is_down(const AnalyzerStroke& s) {
  return s.direction == Direction::Down;
}
bool is_up(const AnalyzerStroke& s) {
  return s.direction == Direction::Up;
}

// A second buy over the first `a` strokes: strokes a-3 (the departure, down to the first-buy low), a-2
// (the rebound) and a-1 (the pullback that holds above that low).
std::optional<StageEvent> second_buy(Detection& d, std::size_t a) {
  if (a <= 2 || !is_down(d.stroke(a - 3))) {
    return std::nullopt;
  }
  const AnalyzerStroke& leg = d.stroke(a - 3);
  const std::optional<Centre> c = d.last_valid_centre(a - 3);
  if (!c || c->end != a - 3) {
    return std::nullopt;
  }
  const AnalyzerStroke& entry = d.stroke(c->first - 1);
  if (!is_down(entry) || !(stroke_high(entry) > c->zg) || !(stroke_low(entry) <= c->zg)) {
    return std::nullopt;
  }
  const double leg_low = stroke_low(leg);
  if (!(stroke_high(leg) >= c->zd) || !(leg_low < stroke_low(entry)) || !(leg_low < c->dd)) {
    return std::nullopt;
  }
  const AnalyzerStroke& last = d.stroke(a - 1);
  if (!is_down(last) || !(stroke_low(last) > leg_low)) {
    return std::nullopt;
  }
  // The departure must be weaker than the entry: the divergence that makes the first buy.
  const std::optional<double> entry_power = d.down_power(c->first - 1);
  if (!entry_power) {
    return std::nullopt;
  }
  const std::optional<double> leg_power = d.down_power(a - 3);
  if (!leg_power || *entry_power == 0) {
    return std::nullopt;
  }
  const double ratio = *leg_power / *entry_power;
  if (!std::isfinite(ratio) || !(ratio < 1)) {
    return std::nullopt;
  }
  if (!d.low_holds(a, a - 3, leg_low)) {
    return std::nullopt;
  }
  StageEvent e;
  e.centre = *c;
  e.rebound = a - 2;
  e.first_buy_leg = a - 3;
  e.entry = c->first - 1;
  e.departure = a - 3;
  e.last = a - 1;
  e.kind = StageKind::SecondBuy;
  return e;
}

}  // namespace

std::size_t confirmed_stroke_count(const Analyzer& analyzer) {
  const std::size_t len = analyzer.strokes().size();
  if (analyzer.pending().size() >= 5) {
    return len;
  }
  return len == 0 ? 0 : len - 1;
}

namespace detail {

std::vector<StageEvent> detect_stages_with(const Analyzer& analyzer, const CentreWalk& walk,
                                           const MacdSeries* macd, const BarListFacts* facts) {
  Detection d(analyzer, walk, macd, facts);
  const std::size_t len = d.len();
  std::vector<StageEvent> events;

  if (std::optional<StageEvent> e = second_buy(d, len)) {
    events.push_back(*e);
  }

  // The last stroke counts for the centre only once five merged bars follow it.
  const std::optional<Centre> c = d.last_valid_centre(confirmed_stroke_count(analyzer));
  if (!c) {
    return events;
  }

  if (len >= 2 && c->end - c->first >= 4 && c->end == len - 1) {
    const AnalyzerStroke& up = d.stroke(len - 2);
    const AnalyzerStroke& pullback = d.stroke(len - 1);
    if (is_up(up) && stroke_low(up) <= c->zg && stroke_high(up) > c->zg && is_down(pullback) &&
        stroke_low(pullback) > c->zg && d.low_holds(len, len - 2, c->zg)) {
      StageEvent e;
      e.centre = *c;
      e.entry = c->first - 1;
      e.departure = len - 2;
      e.last = len - 1;
      e.kind = StageKind::ThirdBuy;
      events.push_back(e);
    }
  }

  const std::size_t members = c->end - c->first;
  if (c->first + 5 == len && (members == 4 || members == 5) && is_down(d.stroke(len - 1)) &&
      stroke_low(d.stroke(len - 1)) > c->zd) {
    // A second buy whose last stroke is the centre's first member.
    if (std::optional<StageEvent> r = second_buy(d, c->first + 1)) {
      const std::size_t leg = *r->first_buy_leg;
      if (d.low_holds(len, len - 2, c->zd) && d.low_holds(len, leg, stroke_low(d.stroke(leg)))) {
        StageEvent e;
        e.centre = *c;
        e.rebound = len - 2;
        e.first_buy_leg = leg;
        e.prior_pair = std::pair{*r->rebound, r->last};
        e.entry = c->first - 1;
        e.departure = len - 2;
        e.last = len - 1;
        e.kind = StageKind::QuasiSecondBuy;
        events.push_back(e);
      }
    }
  }
  return events;
}

}  // namespace detail

namespace {

// The walk a detection reads. It asks for the last valid centre of the first `count` strokes only for
// counts from seven short of the stroke count on (a second buy over the last strokes, the confirmed
// strokes, a second buy ending five strokes from the end), so states are kept for the last eight.
detail::CentreWalk detection_walk(std::span<const AnalyzerStroke> strokes) {
  constexpr std::size_t kKept = 8;
  const std::size_t n = strokes.size();
  return detail::CentreWalk::tail_of(strokes, n > kKept ? n - kKept : 0, n);
}

}  // namespace

std::vector<StageEvent> detect_stages(const Analyzer& analyzer) {
  const detail::CentreWalk walk = detection_walk(analyzer.strokes());
  return detail::detect_stages_with(analyzer, walk, nullptr, nullptr);
}

std::vector<StageEvent> detect_stages(const Analyzer& analyzer, const MacdSeries& macd,
                                      const BarListFacts& facts) {
  const detail::CentreWalk walk = detection_walk(analyzer.strokes());
  return detail::detect_stages_with(analyzer, walk, &macd, &facts);
}

}  // namespace aldergrim
