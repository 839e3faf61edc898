#include "aldergrim/observe.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <string_view>
#include <unordered_map>

#include "aldergrim/analyzer.hpp"
#include "aldergrim/centre.hpp"
#include "aldergrim/macd.hpp"
#include "aldergrim/power.hpp"
#include "base/invariant.hpp"
#include "replay_state.hpp"

namespace aldergrim {
namespace {

uint64_t bits(double v) {
  return std::bit_cast<uint64_t>(v);
}

// An event's identity as a flat list of words: equal lists are the same event. The replay makes a key for
// every event at every bar, so the words sit in the key itself, with no allocation: at most the four
// heads, three core strokes, seven more strokes and the marks of the four that may be absent.
struct EventKey {
  static constexpr std::size_t kStrokeWords = 9;  // two prices, two date-times of two words, three more
  static constexpr std::size_t kMaxWords = 4 + 3 * kStrokeWords + 7 * kStrokeWords + 4;
  std::array<uint64_t, kMaxWords> words{};
  std::size_t count = 0;

  void add(uint64_t w) {
    STROVANT_INVARIANT(count < kMaxWords, "an event key has room for every word");
    words[count++] = w;
  }
  void add(DateTime t) {
    add(static_cast<uint64_t>(t.date().days()));
    add(static_cast<uint64_t>(t.nanos_of_day()));
  }
  void add(const AnalyzerStroke& s) {
    add(bits(s.start.price));
    add(s.start.dt);
    add(bits(s.end.price));
    add(s.end.dt);
    add(static_cast<uint64_t>(s.direction));
    add(bits(stroke_high(s)));
    add(bits(stroke_low(s)));
  }
  // An absent stroke is marked so that it equals only another absent one.
  void add(std::span<const AnalyzerStroke> strokes, std::optional<std::size_t> i) {
    add(i ? 1 : 0);
    if (i) add(strokes[*i]);
  }

  std::span<const uint64_t> used() const { return {words.data(), count}; }
  friend bool operator==(const EventKey& a, const EventKey& b) {
    return std::ranges::equal(a.used(), b.used());
  }
};

struct EventKeyHash {
  std::size_t operator()(const EventKey& k) const {
    // FNV-style mixing of whole words, with a shift so that high bits reach the low ones, in four lanes
    // taken word by word in turn, so that the multiplications of one key do not wait on one another.
    constexpr uint64_t kPrime = 1099511628211ull;
    std::array<uint64_t, 4> lane{1469598103934665603ull, 0x9e3779b97f4a7c15ull, 0xc2b2ae3d27d4eb4full,
                                 0x165667b19e3779f9ull};
    const std::span<const uint64_t> w = k.used();
    std::size_t i = 0;
    for (; i + 4 <= w.size(); i += 4) {
      for (std::size_t j = 0; j < 4; ++j) {
        lane[j] = (lane[j] ^ w[i + j]) * kPrime;
        lane[j] ^= lane[j] >> 29;
      }
    }
    for (std::size_t j = 0; i < w.size(); ++i, ++j) {
      lane[j] = (lane[j] ^ w[i]) * kPrime;
      lane[j] ^= lane[j] >> 29;
    }
    uint64_t h = static_cast<uint64_t>(w.size());
    for (const uint64_t l : lane) {
      h = (h ^ l) * kPrime;
      h ^= h >> 29;
    }
    return static_cast<std::size_t>(h);
  }
};

EventKey key_of(const StageEvent& e, std::span<const AnalyzerStroke> strokes) {
  EventKey k;
  k.add(static_cast<uint64_t>(e.kind));
  k.add(bits(e.centre.zd));
  k.add(bits(e.centre.zg));
  const std::size_t core_end = std::min(e.centre.end, e.centre.first + 3);
  k.add(static_cast<uint64_t>(core_end - e.centre.first));
  for (std::size_t i = e.centre.first; i < core_end; ++i) {
    k.add(strokes[i]);
  }
  k.add(strokes[e.entry]);
  k.add(strokes[e.departure]);
  k.add(strokes, e.rebound);
  k.add(strokes, e.first_buy_leg);
  k.add(strokes[e.last]);
  k.add(strokes, e.prior_pair ? std::optional(e.prior_pair->first) : std::nullopt);
  k.add(strokes, e.prior_pair ? std::optional(e.prior_pair->second) : std::nullopt);
  return k;
}

StrokeSnapshot snapshot(const AnalyzerStroke& s) {
  return StrokeSnapshot{stroke_high(s), stroke_low(s), s.start.dt, s.end.dt};
}

std::optional<StrokeSnapshot> snapshot(std::span<const AnalyzerStroke> strokes,
                                       std::optional<std::size_t> i) {
  if (!i) return std::nullopt;
  return snapshot(strokes[*i]);
}

// Whether a bar after `after` trades strictly below `low`.
bool traded_below(std::span<const AnalysisBar> bars, bool ordered, DateTime after, double low) {
  auto below = [low](const AnalysisBar& b) { return b.low < low; };
  if (ordered) {
    auto later = [](const DateTime& t, const AnalysisBar& b) { return t < b.dt; };
    return std::any_of(std::upper_bound(bars.begin(), bars.end(), after, later), bars.end(), below);
  }
  return std::any_of(bars.begin(), bars.end(),
                     [&](const AnalysisBar& b) { return after < b.dt && below(b); });
}

// One observation per event of `events` (the detection after the analyzer's last bar); `age` answers the
// evaluations since an event first appeared and when, or none.
template <typename Age>
std::vector<Observation> observations_of(const Analyzer& analyzer, const std::vector<StageEvent>& events,
                                         bool bars_increasing, Age age) {
  const StrokeStatus status = current_stroke_status(analyzer);
  const std::span<const AnalyzerStroke> strokes = analyzer.strokes();
  const bool reverse_available =
      status.availability == "available" && status.kind == "reverse" && status.forward;

  std::vector<Observation> out;
  out.reserve(events.size());
  for (const StageEvent& e : events) {
    Observation o;
    age(e, strokes, o);
    o.zd = e.centre.zd;
    o.zg = e.centre.zg;
    o.centre_start_at = e.centre.start_at;
    o.entry = snapshot(strokes[e.entry]);
    o.departure = snapshot(strokes[e.departure]);
    o.last = snapshot(strokes[e.last]);
    o.rebound = snapshot(strokes, e.rebound);
    o.first_buy_leg = snapshot(strokes, e.first_buy_leg);
    if (e.prior_pair) {
      o.prior_rebound = snapshot(strokes[e.prior_pair->first]);
      o.prior_last = snapshot(strokes[e.prior_pair->second]);
    }
    o.reverse_beyond = reverse_available && status.forward->price > o.last.high;
    o.broken = traded_below(analyzer.bars(), bars_increasing, strokes[e.last].end.dt, o.last.low);
    o.kind = e.kind;
    out.push_back(o);
  }
  return out;
}

}  // namespace

std::vector<Observation> observe_bars(std::span<const AnalysisBar> bars, std::optional<DateTime> from,
                                      std::size_t min_span) {
  Analyzer analyzer(min_span);
  detail::ReplayState state(bars.size());
  std::vector<DateTime> evaluated;
  // Each event with the evaluation at which it first appeared.
  std::unordered_map<EventKey, std::size_t, EventKeyHash> first_seen;

  for (std::size_t k = 0; k < bars.size(); ++k) {
    state.push(analyzer, bars[k]);
    if (k + 1 < bars.size() && bars[k + 1].dt == bars[k].dt) {
      continue;  // the next bar replaces this one
    }
    if (from && bars[k].dt < *from) {
      continue;
    }
    evaluated.push_back(bars[k].dt);
    for (const StageEvent& e : state.detect(analyzer)) {
      first_seen.try_emplace(key_of(e, analyzer.strokes()), evaluated.size() - 1);
    }
  }

  const std::vector<StageEvent> events = state.detect(analyzer);
  return observations_of(analyzer, events, state.facts().increasing(),
                         [&](const StageEvent& e, std::span<const AnalyzerStroke> strokes, Observation& o) {
                           const auto seen = first_seen.find(key_of(e, strokes));
                           if (seen != first_seen.end() && seen->second > 0) {
                             o.bars_since = evaluated.size() - 1 - seen->second;
                             o.first_seen_at = evaluated[seen->second];
                           }
                         });
}

std::vector<Observation> observe_last_bar(const Analyzer& analyzer) {
  if (analyzer.bars().empty()) return {};
  // Only the last bar is evaluated, so no event has an age.
  // Whether the date-times strictly increase (BarListFacts::increasing), the one fact read here: known
  // without a look at the bars when every bar was pushed later than the one before.
  const std::span<const AnalysisBar> bars = analyzer.bars();
  bool increasing = true;
  if (!analyzer.store().bars_in_order()) {
    for (std::size_t i = 1; i < bars.size() && increasing; ++i) increasing = bars[i - 1].dt < bars[i].dt;
  }
  return observations_of(analyzer, detect_stages(analyzer), increasing,
                         [](const StageEvent&, std::span<const AnalyzerStroke>, Observation&) {});
}

}  // namespace aldergrim
