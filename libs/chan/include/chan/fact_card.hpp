// The fact card: everything the system knows about one security at one moment, written as one Markdown
// text for the AI assistant. It opens with the header block (quote, order book, limits, market value,
// benchmark, holding, monitor plan, thesis or entry watch), then the signals and their distances
// ("## 信号与空间"), the structure of every level ("## 多级结构") and the newest raw bars of every level
// ("## 原始K尾窗…"). A stock conversation sends the card when its fact signature (`format_event_cursor`)
// changed since the last turn and the short quote and holding lines (`fact_card_quote_lines`) otherwise.
//
// The assistant reads the card as written, so every word, separator and number form below is part of
// what it promises: " · " between clauses, "—" for a missing or non-positive number, prices with 2
// decimals (3 for an exchange-traded fund), times shortened against the quote's date. User texts (names,
// thesis and entry-watch reasons) go through `normalize_card_text`, so they can neither break a line nor
// bring brackets, braces or backticks into the card.
//
// The card is a pure function of its borrowed inputs: it runs the engine over the cached bars handed in,
// never fails, and touches neither the databases nor the network. Safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/date_time.hpp"
#include "chan/fact_levels.hpp"
#include "chan/nest_alerts.hpp"
#include "chan/structure_cards.hpp"
#include "market/cache.hpp"
#include "protocol/args.hpp"
#include "protocol/market.hpp"
#include "protocol/payload_account.hpp"
#include "protocol/payload_signal.hpp"
#include "store/position_thesis.hpp"

namespace strovant::chan {

// One level of the card: its analysis, the price scale, the strokes its table lists, the quote's date
// and the level. A level without analysis has no context.
using CardLevelContext = LevelFactContext;

// What the card is made of; every member is borrowed and must outlive the call.
struct FactCardInput {
  const protocol::Quote& quote;  // the live (or synthesised) quote; its instrument names the security
  const market::LevelBars& bars;  // the forward-adjusted cached bars; other symbols' rows are ignored
  const BenchmarkContext& benchmark;  // the board benchmark's change and structure line
  const protocol::HoldingDetailRow* holding = nullptr;
  const protocol::MonitorPlan* monitor_plan = nullptr;
  const store::PositionThesis* thesis = nullptr;
  const protocol::EntryWatchPlan* entry_watch = nullptr;  // for a security not held
};

// The card text. `benchmark_bars` are the cached bars of the board benchmark (its 1d and 30m levels are
// shown); `signals` are the symbol's nest signals, the newest of which is the card's trigger line.
std::string build_fact_card(const FactCardInput& input, const market::LevelBars& benchmark_bars,
                            std::span<const NestSignal> signals);

// The first line of `text` (a carriage return before its line feed dropped), its white-space runs
// collapsed to one space and trimmed, with "[" "]" "`" "{" "}" replaced by "［" "］" "｀" "｛" "｝".
std::string normalize_card_text(std::string_view text);

// "{price}×{shares}", or "—" when the price or the shares are below 1.
std::string format_book_level(const protocol::BookLevel& level, uint64_t price_scale);

// "主升波段" for main_trend, "波段做T" for swing_t: how the card and the thesis prompt name a purpose.
std::string_view purpose_label(protocol::Purpose purpose);

// A date's ISO week as (ISO year, week number): 2024-12-30 is (2025, 1).
struct IsoWeek {
  int32_t year = 0;
  uint32_t week = 0;

  friend constexpr auto operator<=>(const IsoWeek&, const IsoWeek&) = default;
};
IsoWeek iso_week(base::Date date);

// The fact signature of a stock turn: "5m/{newest 5m bar time}/-" or "5m/{time}/+{marker}" with the
// time as "%Y-%m-%dT%H:%M:%S%.f", "-" without a 5m bar. Chat turns compare it byte for byte.
std::string format_event_cursor(const std::optional<base::DateTime>& newest_5m_bar,
                                std::optional<std::string_view> marker);

// The incremental text of a turn whose fact signature did not change: the quote line ("{time} 点位{price}"
// for an index, else "{time} 现价{} · 买一{} 卖一{}") and, when the position changed since `previous`,
// "\n持仓{}→{}股 · 可卖{}股 · 均价{}" or "\n持仓清零". No line feed at the end.
std::string fact_card_quote_lines(const protocol::Quote& quote, const protocol::HoldingDetailRow* previous,
                                  const protocol::HoldingDetailRow* current);

}  // namespace strovant::chan
