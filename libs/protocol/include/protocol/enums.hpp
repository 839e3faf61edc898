// The enumerations that cross the IPC boundary, with their wire texts. The texts are also the column
// texts of the databases and the values inside stored JSON documents, so they never change.
//
// Every enumeration is one byte; its value is its position in the list (other code indexes arrays and
// compares by it), and `base::wire_text` / `base::parse_wire_text` give and read its text. The JSON
// reader and writer pick the texts up from the `wire_texts` declaration next to each.
//
// Exchange, Board and InstrumentKind live in protocol/symbol.hpp, Period in protocol/period.hpp,
// ExchangeState and SessionPhase in protocol/market.hpp.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "base/wire_text.hpp"

namespace strovant::protocol {

#define STROVANT_WIRE_TEXTS(Enum, ...)                                         \
  inline constexpr std::string_view k##Enum##Texts[] = {__VA_ARGS__};         \
  constexpr std::span<const std::string_view> wire_texts(Enum) { return k##Enum##Texts; }

enum class Side : uint8_t { buy, sell };
STROVANT_WIRE_TEXTS(Side, "buy", "sell")

enum class Purpose : uint8_t { main_trend, swing_t };
STROVANT_WIRE_TEXTS(Purpose, "main_trend", "swing_t")

enum class StopBasis : uint8_t { centre_zg, breakeven, manual };
STROVANT_WIRE_TEXTS(StopBasis, "centre_zg", "breakeven", "manual")

// The signal an entry watch waits for: a buy point class, or any of them.
enum class PrimarySignal : uint8_t { b1, b2, l2b, b3, any_buy };
STROVANT_WIRE_TEXTS(PrimarySignal, "1B", "2B", "L2B", "3B", "any_buy")

// Buy and sell point classes; below `s1` a buy.
enum class SignalKind : uint8_t { b1, b2, l2b, b3, s1, s2, s3 };
STROVANT_WIRE_TEXTS(SignalKind, "1B", "2B", "L2B", "3B", "1S", "2S", "3S")
constexpr bool is_buy(SignalKind k) { return k < SignalKind::s1; }

// What a selection query asks of one level: a buy point class, or a move up out of a centre.
enum class LevelSignal : uint8_t { b1, b2, l2b, b3, up_leave };
STROVANT_WIRE_TEXTS(LevelSignal, "1B", "2B", "L2B", "3B", "up_leave")

enum class SelectionScope : uint8_t { all, watchlist };
STROVANT_WIRE_TEXTS(SelectionScope, "all", "watchlist")

enum class SelectionStage : uint8_t { all, confirmed, retest_ready, retest_watch };
STROVANT_WIRE_TEXTS(SelectionStage, "all", "confirmed", "retest_ready", "retest_watch")

enum class Theme : uint8_t { system, light, dark };
STROVANT_WIRE_TEXTS(Theme, "system", "light", "dark")

enum class NestState : uint8_t { unavailable, consolidate, up, down, buy_signal, sell_signal };
STROVANT_WIRE_TEXTS(NestState, "unavailable", "consolidate", "up", "down", "buy_signal", "sell_signal")

enum class EntryWatchStatus : uint8_t { watching, opportunity_hit, broken };
STROVANT_WIRE_TEXTS(EntryWatchStatus, "watching", "opportunity_hit", "broken")

enum class ChatFinish : uint8_t { completed, tool_called, stopped, failed };
STROVANT_WIRE_TEXTS(ChatFinish, "completed", "tool_called", "stopped", "failed")

enum class PositionActionKind : uint8_t { open, add, reduce, clear };
STROVANT_WIRE_TEXTS(PositionActionKind, "open", "add", "reduce", "clear")

enum class LevelRole : uint8_t { resistance, pivot, support };
STROVANT_WIRE_TEXTS(LevelRole, "resistance", "pivot", "support")

enum class DefenseAlertKind : uint8_t { stop_broken, target_reached, observation_reached, watch_invalidated };
STROVANT_WIRE_TEXTS(DefenseAlertKind, "stop_broken", "target_reached", "observation_reached", "watch_invalidated")

enum class TrayStatus : uint8_t { intraday_unread, intraday_normal, paused_or_closed, offline };
STROVANT_WIRE_TEXTS(TrayStatus, "intraday_unread", "intraday_normal", "paused_or_closed", "offline")

enum class HoldingsImportMode : uint8_t { merge, replace };
STROVANT_WIRE_TEXTS(HoldingsImportMode, "merge", "replace")

#undef STROVANT_WIRE_TEXTS

}  // namespace strovant::protocol
