/*
 * Finds the earliest moment at which a fired signal stopped holding, together with the reason.
 * Candidates come from a broken retest, from prices beyond the anchor in one-minute bars, level
 * bars and the live quote, and from a confirmed stroke running away from the signal point. Each is
 * passed to offer, which keeps the earliest one, so the order of the calls matters only when times
 * are equal. Without an anchor price the stroke test alone can produce a result.
 */
#include "chan/signal_invalidation.hpp"

#include <algorithm>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "aldergrim/analyzer.hpp"
#include "aldergrim/observe.hpp"
#include "chan/engine_input.hpp"
#include "chan/fact_levels.hpp"
#include "chan/signal_kinds.hpp"
#include "reading_memo.hpp"

namespace strovant::chan {

namespace {

using protocol::Period;
using protocol::SignalKind;

using Bars = std::vector<aldergrim::AnalysisBar>;

struct Candidate {
  // A view, so the text behind it has to outlive the candidate; the reasons passed in here are
  // named constants.
  std::string_view reason;
  base::DateTime at;
};

// The earliest candidate wins; at equal times the one offered first.
void offer(std::optional<Candidate>& current, std::string_view reason, const base::DateTime& at) {
  if (!current || at < current->at) current = Candidate{reason, at};
}

// The first bar after the signal beyond the anchor. A bar that straddles the signal's moment (the bar
// before it is earlier than the signal, or there is none, and it ends within one bar length of the
// signal) may hold prices from before the signal, so only its close counts.
std::optional<base::DateTime> price_break(const Bars& bars, int64_t bar_seconds, const NestSignal& signal,
                                          int64_t anchor, uint64_t scale, bool buy) {
  // Needs bars in ascending time order. A bar dated exactly at the signal is skipped.
  const auto first = std::upper_bound(bars.begin(), bars.end(), signal.at,
                                      [](const base::DateTime& t, const aldergrim::AnalysisBar& b) { return t < b.dt; });
  for (auto it = first; it != bars.end(); ++it) {
    const bool after_earlier = it == bars.begin() || std::prev(it)->dt < signal.at;
    // On 60-second bars with a signal at 10:00:30, the bar ending 10:01:00 is 30 seconds away and
    // straddles. Had a bar ended exactly at the signal, the next one would be judged by its low or
    // high.
    const bool straddles =
        after_earlier && it->dt.nanos_since(signal.at) < bar_seconds * base::DateTime::kNanosPerSecond;
    const double price = straddles ? it->close : (buy ? it->low : it->high);
    // Compared as scaled integers, so a price equal to the anchor is not a break.
    const int64_t scaled = engine_price_to_scaled(price, scale);
    if (buy ? scaled < anchor : scaled > anchor) return it->dt;
  }
  return std::nullopt;
}

// The date-time after the key's last "|", when it is one.
std::optional<base::DateTime> key_time(std::string_view key) {
  const std::size_t bar = key.rfind('|');
  if (bar == std::string_view::npos) return std::nullopt;
  return base::DateTime::parse(key.substr(bar + 1), 'T', false);
}

}  // namespace

int64_t level_bar_seconds(Period level) {
  switch (level) {
    case Period::week:
      return 604800;
    case Period::day:
      return 86400;
    case Period::min30:
      return 1800;
    case Period::min5:
      return 300;
    case Period::min1:
      return 60;
  }
  return 86400;
}

std::optional<protocol::SignalInvalidation> check_signal_invalidation(const protocol::Symbol& symbol, Period level,
                                                                      const NestSignal& signal,
                                                                      const market::LevelBars& bars,
                                                                      const protocol::Quote* quote) {
  const uint64_t scale = protocol::price_scale_of(symbol);
  const auto scaled = [scale](double price) { return engine_price_to_scaled(price, scale); };
  const bool buy = protocol::is_buy(signal.kind);
  const Bars level_bars = to_analysis_bars_iter(level, scale, select_level_bars(symbol, level, bars.of(level)));
  // At the one-minute level the level bars already serve, and the empty vector makes the minute
  // check below find nothing.
  const Bars minute_bars =
      level == Period::min1
          ? Bars{}
          : to_analysis_bars_iter(Period::min1, scale, select_level_bars(symbol, Period::min1, bars.of(Period::min1)));

  std::optional<Candidate> found;
  if (signal.anchor_price_scaled) {
    const int64_t anchor = *signal.anchor_price_scaled;
    const bool stage_signal =
        signal.kind == SignalKind::b2 || signal.kind == SignalKind::l2b || signal.kind == SignalKind::b3;
    if (stage_signal && !level_bars.empty()) {
      const std::vector<aldergrim::Observation> observations = observe_level_bars(level_bars, level_bars.back().dt);
      const auto broken = std::ranges::find_if(observations, [&](const aldergrim::Observation& o) {
        // The observation is tied to the signal by its kind and by a retest low equal to the
        // anchor after scaling.
        return o.broken && stage_signal_kind(o.kind) == signal.kind && scaled(o.last.low) == anchor;
      });
      if (broken != observations.end()) {
        // A bar up to the end of the retest, or up to the signal, cannot count as its break.
        const base::DateTime after = std::max(signal.at, broken->last.end_at);
        for (const aldergrim::AnalysisBar& b : level_bars) {
          if (b.dt > after && scaled(b.low) < anchor) {
            // Offered before the plain anchor breaks, so this more specific reason wins when the
            // times are equal.
            offer(found, kRetestBrokenReason, b.dt);
            break;
          }
        }
      }
    }
    const std::string_view break_reason = buy ? kBuyAnchorBrokenReason : kSellAnchorBrokenReason;
    if (const auto at = price_break(minute_bars, level_bar_seconds(Period::min1), signal, anchor, scale, buy)) {
      offer(found, break_reason, *at);
    }
    if (const auto at = price_break(level_bars, level_bar_seconds(level), signal, anchor, scale, buy)) {
      offer(found, break_reason, *at);
    }
    // A quote older than the signal says nothing about what happened after it.
    if (quote != nullptr && quote->instrument.symbol == symbol && !quote->suspended && quote->last_scaled >= 1 &&
        quote->exchange_at >= signal.at && (buy ? quote->last_scaled < anchor : quote->last_scaled > anchor)) {
      offer(found, break_reason, quote->exchange_at);
    }
  }

  // A stroke formed away from the signal point after it fired.
  const std::optional<base::DateTime> from_key = key_time(signal.key);
  std::optional<base::DateTime> key_bar;
  if (from_key) {
    const auto it = std::lower_bound(level_bars.begin(), level_bars.end(), *from_key,
                                     [](const aldergrim::AnalysisBar& b, const base::DateTime& t) { return b.dt < t; });
    // Stays empty when the key's time lies after the last bar, and then no stroke can qualify
    // below.
    if (it != level_bars.end()) key_bar = it->dt;
  }
  // Holds shared ownership for as long as the references into the analyzer are used.
  const std::shared_ptr<const aldergrim::Analyzer> kept = kept_analyzer(level_bars);
  const aldergrim::Analyzer& analyzer = *kept;
  const auto& strokes = analyzer.strokes();
  const aldergrim::Direction away = buy ? aldergrim::Direction::Up : aldergrim::Direction::Down;
  for (std::size_t i = 0; i < strokes.size(); ++i) {
    const aldergrim::AnalyzerStroke& s = strokes[i];
    if (s.direction != away) continue;
    if (i + 1 == strokes.size()) {
      // Still extending: later bars went beyond its end.
      const std::optional<aldergrim::ExtremePoint> beyond = aldergrim::forward_extreme(analyzer, s.direction);
      if (beyond && (away == aldergrim::Direction::Up ? beyond->price > s.end.price : beyond->price < s.end.price)) {
        continue;
      }
    }
    // A key time requires the stroke to start at that bar or later. Without one, it must start at
    // or after the signal, or exactly at the anchor price.
    if (from_key) {
      if (!key_bar || s.start.dt < *key_bar) continue;
    } else if (!(s.start.dt >= signal.at ||
                 (signal.anchor_price_scaled && scaled(s.start.price) == *signal.anchor_price_scaled))) {
      continue;
    }
    // A stroke counts from the later of its end and the confirmation of its end fractal; one
    // already confirmed when the signal fired cannot invalidate it.
    const base::DateTime confirmed = std::max(s.end.dt, aldergrim::fractal_confirmed_at(analyzer, s.end_fractal));
    if (confirmed <= signal.at) continue;
    offer(found, kReverseStrokeReason, confirmed);
    break;
  }

  if (!found) return std::nullopt;
  return protocol::SignalInvalidation{signal.key, found->at, std::string(found->reason)};
}

}  // namespace strovant::chan
