// The records of one AI chat turn: what it asks for (`ChatRequestKind`), what it is about (`ChatScope`),
// the prepared turn (`ChatTurn`), its entry in the runtime's map of running turns (`RunningChat`) with its
// stop signal, the phases announced while it runs (`ChatPhase`) and the way it ended (`ChatFinish`).
//
// The stop signal is a one-shot channel without payload: the sending end lives in the `RunningChat`
// (taken by the first stop request), the receiving end in the `ChatTurn` its task owns. A send succeeds
// only while the receiving end exists.
//
// Plain values, except that the two ends of a stop signal move and never copy.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "base/date_time.hpp"
#include "base/json_write.hpp"
#include "protocol/period.hpp"
#include "protocol/symbol.hpp"
#include "runtime/clock.hpp"
#include "runtime/oneshot.hpp"

namespace strovant::agent {

// ---- what a turn asks for ----

// "start_stock_chat": the question exactly as typed, surrounding white space kept.
struct StockQuestion {
  std::string question;
  friend bool operator==(const StockQuestion&, const StockQuestion&) = default;
};
// "review_stock_event": a row of the day's stream events.
struct EventReview {
  int64_t event_id = 0;
  friend bool operator==(const EventReview&, const EventReview&) = default;
};
// "start_monitor_review" (automatic false) or the monitor tick's automatic review (automatic true).
struct MonitorReview {
  std::optional<int64_t> event_id;
  std::string trigger_summary;
  bool automatic = false;
  friend bool operator==(const MonitorReview&, const MonitorReview&) = default;
};
// "start_trend_projection": always 1d, 30m or 5m.
struct TrendProjection {
  protocol::Period period = protocol::Period::day;
  friend bool operator==(const TrendProjection&, const TrendProjection&) = default;
};
// "start_account_review".
struct AccountReview {
  friend bool operator==(const AccountReview&, const AccountReview&) = default;
};

using ChatRequestKind = std::variant<StockQuestion, EventReview, MonitorReview, TrendProjection, AccountReview>;

// ---- what a turn is about ----

// A stock (symbol and trade date) or the whole account (trade date only). Two scopes are the same when
// both are the account on one date, or both are the same stock on one date.
struct ChatScope {
  std::optional<protocol::Symbol> symbol;  // none: the account
  base::Date trade_date;

  static ChatScope stock(protocol::Symbol symbol, base::Date trade_date) { return {std::move(symbol), trade_date}; }
  static ChatScope account(base::Date trade_date) { return {std::nullopt, trade_date}; }
  bool is_account() const { return !symbol.has_value(); }

  friend bool operator==(const ChatScope&, const ChatScope&) = default;
};

// The wire form the gateway and the UI read: {"kind":"stock","symbol":{…},"trade_date":"2026-03-02"} or
// {"kind":"account","trade_date":"2026-03-02"}, keys in this order.
void json_write(base::JsonWriter& w, const ChatScope& scope);

// ---- phases and ends ----

enum class ChatPhase : uint8_t { context, thinking, tool, answering };
inline constexpr std::string_view kChatPhaseTexts[] = {"context", "thinking", "tool", "answering"};
constexpr std::span<const std::string_view> wire_texts(ChatPhase) { return kChatPhaseTexts; }

enum class ChatFinish : uint8_t { completed, tool_called, stopped, failed };
inline constexpr std::string_view kChatFinishTexts[] = {"completed", "tool_called", "stopped", "failed"};
constexpr std::span<const std::string_view> wire_texts(ChatFinish) { return kChatFinishTexts; }

// ---- the turn and its registration ----

using ChatStop = runtime::OneShot<std::monostate>;

// The prepared turn, owned by its task.
struct ChatTurn {
  ChatRequestKind kind;
  std::string request_id;     // 32 lowercase hexadecimal digits; the turn's key everywhere
  ChatScope scope;
  runtime::Instant started;   // every elapsed time of the turn counts from here
  base::DateTime started_at;  // Beijing wall-clock time at preparation, with nanoseconds
  ChatStop::Receiver cancel;  // fires when the turn is stopped
};

// A turn's entry in the running-chat map, from its preparation until its finish.
struct RunningChat {
  ChatScope scope;
  std::optional<protocol::Period> projection_period;  // projections only
  std::optional<ChatStop::Sender> cancel;              // present until the first stop request takes it
};

}  // namespace strovant::agent
