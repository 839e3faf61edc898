#include "chan/engine_input.hpp"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <type_traits>
#include <map>
#include <utility>

#include "reading_memo.hpp"

namespace strovant::chan {

namespace {

bool qualifies(const protocol::RawBar& bar, const protocol::Symbol& symbol, protocol::Period level) {
  return bar.symbol.exchange() == symbol.exchange() && bar.symbol.code() == symbol.code() && bar.period == level;
}

// A record's symbol and period are its first eight bytes, with no padding among them: the exchange, the
// six code characters and the period, one byte each. Equal bytes there are exactly what `qualifies` asks.
static_assert(std::is_standard_layout_v<protocol::RawBar> && std::is_standard_layout_v<protocol::Symbol>);
static_assert(sizeof(protocol::Exchange) == 1 && sizeof(protocol::Symbol) == 7 && sizeof(protocol::Period) == 1);
static_assert(offsetof(protocol::RawBar, symbol) == 0 && offsetof(protocol::RawBar, period) == 7);

uint64_t head_of(const protocol::RawBar& bar) {
  uint64_t head = 0;
  std::memcpy(&head, &bar, sizeof head);
  return head;
}

// The one-minute bar labelled 09:30 covers the opening call only.
bool is_opening_minute(const base::DateTime& dt) { return dt.hour() == 9 && dt.minute() == 30; }

// Cached records of the one symbol and level in strictly rising time: their own selection.
bool own_selection(std::span<const protocol::RawBar> records, const protocol::Symbol& symbol, protocol::Period level) {
  if (records.empty()) return true;
  if (!qualifies(records[0], symbol, level)) return false;
  const uint64_t head = head_of(records[0]);
  for (std::size_t i = 1; i < records.size(); ++i) {
    if (head_of(records[i]) != head || !(records[i - 1].dt < records[i].dt)) return false;
  }
  return true;
}

aldergrim::AnalysisBar analysis_bar(const protocol::RawBar& bar, double scale) {
  return aldergrim::AnalysisBar{
      .high = static_cast<double>(bar.high_scaled) / scale,
      .low = static_cast<double>(bar.low_scaled) / scale,
      .close = static_cast<double>(bar.close_scaled) / scale,
      .volume = static_cast<double>(bar.volume_shares),
      .dt = bar.dt,
  };
}

}  // namespace

std::vector<const protocol::RawBar*> select_level_bars(const protocol::Symbol& symbol, protocol::Period level,
                                                       std::span<const protocol::RawBar> records,
                                                       const protocol::RawBar* live) {
  // Cached records of the one symbol and level in strictly rising time, with no live record among them,
  // are their own selection.
  if (live == nullptr || !qualifies(*live, symbol, level)) {
    if (own_selection(records, symbol, level)) {
      std::vector<const protocol::RawBar*> out;
      out.reserve(records.size());
      for (const protocol::RawBar& record : records) out.push_back(&record);
      return out;
    }
  }
  std::vector<std::pair<base::DateTime, const protocol::RawBar*>> pairs;
  for (const protocol::RawBar& record : records) {
    if (qualifies(record, symbol, level)) pairs.emplace_back(record.dt, &record);
  }
  if (live != nullptr && qualifies(*live, symbol, level)) pairs.emplace_back(live->dt, live);
  const auto earlier = [](const auto& a, const auto& b) { return a.first < b.first; };
  // Records come from the cache in time order: a list already in order is its own stable sort.
  if (!std::is_sorted(pairs.begin(), pairs.end(), earlier)) std::stable_sort(pairs.begin(), pairs.end(), earlier);

  // After the stable sort, equal labels sit together in list order: the last of each run wins.
  std::vector<const protocol::RawBar*> out;
  out.reserve(pairs.size());
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    if (i + 1 < pairs.size() && pairs[i + 1].first == pairs[i].first) continue;
    out.push_back(pairs[i].second);
  }
  return out;
}

std::vector<aldergrim::AnalysisBar> to_analysis_bars_iter(protocol::Period level, uint64_t price_scale,
                                                          std::span<const protocol::RawBar* const> bars) {
  const double scale = static_cast<double>(price_scale);
  const bool drop_opening = level == protocol::Period::min1;
  // Sized once and written in place: a list of thousands of bars is converted without a capacity test per bar.
  std::vector<aldergrim::AnalysisBar> out(bars.size());
  std::size_t kept = 0;
  for (const protocol::RawBar* bar : bars) {
    if (drop_opening && is_opening_minute(bar->dt)) continue;
    out[kept++] = analysis_bar(*bar, scale);
  }
  out.resize(kept);
  return out;
}

std::vector<aldergrim::AnalysisBar> to_analysis_bars(protocol::Period level, uint64_t price_scale,
                                                     std::vector<const protocol::RawBar*> bars) {
  return to_analysis_bars_iter(level, price_scale, bars);
}

const std::vector<aldergrim::AnalysisBar>& EngineLevels::of(protocol::Period level) const {
  std::optional<std::vector<aldergrim::AnalysisBar>>& kept = levels_[protocol::level_index(level)];
  if (!kept) {
    const std::span<const protocol::RawBar> records = bars_->of(level);
    const uint64_t price_scale = protocol::price_scale_of(symbol_);
    if (own_selection(records, symbol_, level)) {
      // Converted as they stand: the bars to_analysis_bars_iter makes of their selection, which is them.
      const double scale = static_cast<double>(price_scale);
      const bool drop_opening = level == protocol::Period::min1;
      std::vector<aldergrim::AnalysisBar> out;
      out.reserve(records.size());
      for (const protocol::RawBar& bar : records) {
        if (drop_opening && is_opening_minute(bar.dt)) continue;
        out.push_back(analysis_bar(bar, scale));
      }
      kept = std::move(out);
    } else {
      kept = to_analysis_bars_iter(level, price_scale, select_level_bars(symbol_, level, records));
    }
  }
  return *kept;
}

aldergrim::Analyzer build_analyzer(std::vector<aldergrim::AnalysisBar> bars) {
  aldergrim::Analyzer analyzer(6);
  analyzer.push_bars(bars);
  return analyzer;
}

std::optional<aldergrim::LevelAnalysis> analyze_single_level(protocol::Period level,
                                                             std::vector<aldergrim::AnalysisBar> bars) {
  if (bars.empty()) return std::nullopt;
  const std::span<const aldergrim::AnalysisBar> read = bars;
  return kept_level_analysis(level, read, [&]() -> std::optional<aldergrim::LevelAnalysis> {
    const aldergrim::LevelInput input{.level = std::string(level_name(level)), .bars = std::move(bars)};
    auto result =
        aldergrim::analyze_levels(std::span<const aldergrim::LevelInput>(&input, 1), kept_analyzers(), kept_macds());
    if (!result || result->empty()) return std::nullopt;
    return std::move(result->back());
  });
}

std::optional<aldergrim::LevelAnalysis> analyze_level_bars(protocol::Period level,
                                                           std::span<const aldergrim::AnalysisBar> bars) {
  if (bars.empty()) return std::nullopt;
  return kept_level_analysis(level, bars, [&]() -> std::optional<aldergrim::LevelAnalysis> {
    const aldergrim::LevelInput input{.level = std::string(level_name(level)), .bars = {bars.begin(), bars.end()}};
    auto result =
        aldergrim::analyze_levels(std::span<const aldergrim::LevelInput>(&input, 1), kept_analyzers(), kept_macds());
    if (!result || result->empty()) return std::nullopt;
    return std::move(result->back());
  });
}

}  // namespace strovant::chan
