// Short structure texts and the per-period defence card of a holding: the structure-state label of one
// level, a symbol's structure summary over its 30m and daily levels, the board benchmark's context, the
// distances of a monitor plan's stop and target from the last price, and the five-row holding card.
//
// The benchmark context, the period rows and the card are built here for the stock snapshot and the chat
// context, which put them into their own documents.
//
// Pure; safe from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "aldergrim/levels_child.hpp"
#include "chan/nest_alerts.hpp"
#include "market/cache.hpp"
#include "protocol/args.hpp"
#include "protocol/market.hpp"
#include "protocol/payload_account.hpp"
#include "protocol/payload_signal.hpp"
#include "protocol/payload_snapshot.hpp"
#include "protocol/symbol.hpp"

namespace strovant::chan {

// The card's records are those of the stock stream snapshot, which carries the card as it is built.
using protocol::BenchmarkContext;
using protocol::HoldingStructureCard;
using protocol::PeriodChainEntry;

// What the caller gathered for one held symbol; the card's symbol is the quote's.
struct HoldingCardContext {
  const protocol::Quote& quote;
  const market::LevelBars& bars;
  const BenchmarkContext& benchmark;
  std::optional<protocol::HoldingDetailRow> holding;
  std::optional<protocol::MonitorPlan> plan;
};

inline constexpr std::string_view kStructureNotReady = "结构未就绪";

std::string_view structure_state_label(const aldergrim::LevelAnalysis* analysis);

// "30m {label} · 1d {label}", leaving out a level that is not ready; 结构未就绪 when none is.
std::string structure_state_summary(const protocol::Symbol& symbol, const market::LevelBars& bars);

// The context of the symbol's board benchmark; `quote` counts only when it is the benchmark's.
BenchmarkContext benchmark_context(const protocol::Symbol& symbol, const protocol::Quote* quote,
                                   const market::LevelBars& benchmark_bars);

// `computed` when it is the benchmark of the quote's symbol, else a placeholder for that benchmark.
BenchmarkContext board_benchmark_context(const protocol::Quote& quote, const BenchmarkContext& computed);

std::optional<protocol::DefenseView> anchor_distances_bps(const HoldingCardContext& context,
                                                          const aldergrim::LevelAnalysis* analysis);

std::optional<protocol::DefenseView> evaluate_plan_anchors(const HoldingCardContext& context);

HoldingStructureCard holding_structure_card(const HoldingCardContext& context, std::span<const NestSignal> signals);

}  // namespace strovant::chan
