// The fact card while it is being written: the prepared levels shared by every section, and the writers
// of the sections after the header block. One card, one thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "aldergrim/levels_child.hpp"
#include "aldergrim/signal_observe.hpp"
#include "chan/fact_card.hpp"
#include "chan/fact_signals.hpp"
#include "chan/level_chains.hpp"
#include "protocol/period.hpp"

namespace strovant::chan::card {

// The week still forming at the quote's time: the daily bars of its ISO week after the newest weekly
// bar, with the live quote merged in.
struct FormingWeekBar {
  base::DateTime at;
  int64_t open_scaled = 0;
  int64_t high_scaled = 0;
  int64_t low_scaled = 0;
  int64_t close_scaled = 0;
  int64_t volume_shares = 0;
};

// The levels as every section sees them. Contexts point into `analyses`, so a state is never copied or
// moved once prepared.
struct CardState {
  CardState(const FactCardInput& input);
  CardState(const CardState&) = delete;
  CardState& operator=(const CardState&) = delete;

  const FactCardInput& input;
  const protocol::Symbol& symbol;
  uint64_t scale;
  base::Date reference_date;
  // The security's records per level, one per bar time, oldest first; the 1m bars labelled 09:30 left out.
  std::array<std::vector<const protocol::RawBar*>, 5> records;
  // The engine bars of each level's records, also read by the chain readings.
  EngineLevels levels;
  const std::vector<aldergrim::AnalysisBar>& engine_bars(std::size_t i) const {
    return levels.of(protocol::kPeriods[i]);
  }
  std::array<std::optional<aldergrim::LevelAnalysis>, 5> analyses;
  std::array<std::optional<CardLevelContext>, 5> contexts;
  std::optional<aldergrim::SignalSet> minute_signals;  // the [30m, 5m, 1m] detection
  std::optional<FormingWeekBar> forming_week;

  CardLevelContext* context(protocol::Period level) { return contexts[protocol::level_index(level)] ? &*contexts[protocol::level_index(level)] : nullptr; }
};

// Price text of a scaled price: "—" below 1, else the digits with the scale's decimals.
std::string price_text(int64_t price_scaled, uint64_t scale);

// "## 信号与空间" and everything under it.
void write_signals_section(CardState& card, std::string& out, std::span<const NestSignal> signals);

// The "次级别" text of every level (the 1m slot stays empty); marks the child strokes they name.
std::array<std::string, 5> child_level_texts(CardState& card);

// One analysed level's block: the full form, or the benchmark's shorter one.
void write_level_block(std::string& out, CardLevelContext& ctx, bool benchmark_form);

std::optional<FormingWeekBar> forming_week_bar(const CardState& card);

// "## 多级结构" with the forming-week line and the child-level texts.
void write_structure_section(CardState& card, std::string& out, const std::array<std::string, 5>& child_texts);

// "## 原始K尾窗（前复权 · 时刻 开/高/低/收 量）" and one line per level with bars.
void write_tail_window(const CardState& card, std::string& out);

// The sell kind of a sell-side turn that counts as a sell point (3S at one of `beyond_zd`, else 2S for a
// lower high, else 1S), none otherwise.
std::optional<protocol::SignalKind> sell_label(const aldergrim::SellSignal& signal, std::span<const BeyondZdPoint> beyond_zd);

// "{top} {title}{state} · …" of a first-buy reference of `top`, then its nest lines in `child` and
// `grandchild`; the lowest low's time is written on `low_time_level`.
void write_first_buy(std::string& out, const CardState& card, CardLevelContext& top, CardLevelContext* child,
                     CardLevelContext* grandchild, const aldergrim::FirstBuySignal& signal, std::string_view title,
                     protocol::Period low_time_level);

// "{level} 卖侧转折{label} · …" of a sell-side turn of `turn` inside the rise of `parent`, the parent's departure
// lines and the nest line of `child` (on `child_level`).
void write_sell_turn(std::string& out, const CardState& card, CardLevelContext& turn, protocol::Period parent,
                     protocol::Period child_level, CardLevelContext* child, const aldergrim::SellSignal& signal,
                     std::optional<protocol::SignalKind> label);

// How the engine's signal records read as the card's nest records.
SegmentSummary middle_nest_record(const aldergrim::LowerCheck& check);
SegmentSummary child_nest_record(const aldergrim::Divergence& divergence);
std::optional<ChildCentreState> child_centre_state(uint8_t child_centre);
DepartureSegmentSummary departure_segments(const aldergrim::SellSignal& sell);

}  // namespace strovant::chan::card
