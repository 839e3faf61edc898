// `AgentRuntime`: the one object that owns everything the back end knows at run time — both database
// connections, the vendor and gateway clients, the live market picture, the running AI turns, the
// selection-sync progress — and the channels through which it tells the desktop shell that something
// changed. It is built once at set-up (`build_agent_runtime`), shared as a `std::shared_ptr` by every
// command body, background loop and spawned task, and never rebuilt; none of its members is replaced.
//
// All mutable state is one `AgentState` behind the state mutex, reached with `lock_state`. Long work that
// must not overlap is serialised by four fair (first come, first served) locks; changes are announced on
// `events`, a broadcast of `AgentEvent` keeping 1024 messages.
//
// Lock discipline, binding on every user of the runtime:
//  1. The state mutex is held only for synchronous work, never across a network wait or a fair lock.
//  2. All work on `app_db` and `market_db` happens under it, and a transaction never spans two holds.
//  3. A fair lock is taken before the state mutex, never while holding it. Where they nest, the outer one
//     is the selection-sync lock (around the market-refresh lock), or the AI call lock or the
//     history-refresh lock (around the per-(symbol, period) history locks); never the other way round.
//  4. Sending an event and signalling the clock watch never block, so they may happen under the state
//     mutex; receivers must not assume the mutex is free when an event arrives.
//  5. What leaves the state (snapshots, status records, quotes) is a copy; no reference into `AgentState`
//     outlives the guard.
//  6. A holder that fails by an exception releases the mutex and rolls its open transaction back; only
//     its own call fails. In-memory state is changed only after the database commit it depends on, so a
//     failed holder leaves the state as whole as the database.
//
// Thread contract: the members are safe to use from any thread as their own headers say; `AgentState`
// only through `lock_state`.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "agent/assistant/chat_records.hpp"
#include "agent/assistant/gateway.hpp"
#include "agent/clock.hpp"
#include "agent/error.hpp"
#include "base/date_time.hpp"
#include "market/bars.hpp"
#include "market/tencent.hpp"
#include "net/http_client.hpp"
#include "protocol/market.hpp"
#include "protocol/payload_selection.hpp"
#include "protocol/period.hpp"
#include "protocol/position_action.hpp"
#include "protocol/symbol.hpp"
#include "runtime/broadcast.hpp"
#include "runtime/clock.hpp"
#include "runtime/fair_mutex.hpp"
#include "runtime/notify.hpp"
#include "runtime/state_mutex.hpp"
#include "runtime/watch.hpp"
#include "store/sqlite.hpp"

namespace strovant::agent {

// ---- events ----

// What a state_changed event invalidates; the texts are the payload of "strovant://state-changed".
enum class StateDomain : uint8_t { market, personal, chat };
inline constexpr std::string_view kStateDomainTexts[] = {"market", "personal", "chat"};
constexpr std::span<const std::string_view> wire_texts(StateDomain) { return kStateDomainTexts; }

// A chat phase reached.
struct ThinkingEvent {
  std::string request_id;
  ChatScope scope;
  std::string prompt;  // the turn's title
  ChatPhase phase = ChatPhase::context;
  uint64_t elapsed_ms = 0;
  friend bool operator==(const ThinkingEvent&, const ThinkingEvent&) = default;
};
// One streamed piece of a reply.
struct TextDeltaEvent {
  std::string request_id;
  std::string delta;
  friend bool operator==(const TextDeltaEvent&, const TextDeltaEvent&) = default;
};
// A position action the assistant proposes for the user to confirm.
struct PositionActionEvent {
  std::string request_id;
  protocol::PositionActionDraft draft;
  friend bool operator==(const PositionActionEvent&, const PositionActionEvent&) = default;
};
// A turn ended.
struct FinishedEvent {
  std::string request_id;
  ChatFinish finish = ChatFinish::completed;
  uint64_t elapsed_ms = 0;
  std::optional<IpcError> error;
  friend bool operator==(const FinishedEvent&, const FinishedEvent&) = default;
};
struct StateChangedEvent {
  StateDomain domain = StateDomain::market;
  friend bool operator==(const StateChangedEvent&, const StateChangedEvent&) = default;
};
// A new alert that asks for a desktop notification.
struct NotificationEvent {
  protocol::Symbol symbol;
  std::string title;
  std::string message;
  friend bool operator==(const NotificationEvent&, const NotificationEvent&) = default;
};

// The broadcast message. The first four kinds are the UI's chat progress; each receiver gets its own copy.
using AgentEvent = std::variant<ThinkingEvent, TextDeltaEvent, PositionActionEvent, FinishedEvent,
                                StateChangedEvent, NotificationEvent>;

inline constexpr std::size_t kEventCapacity = 1024;

// ---- the state ----

// How far one (symbol, period) history is known to be synchronised: the newest cached bar label found
// to reach the synchronisation target; none until a sync gets there.
struct HistorySyncMark {
  std::optional<base::DateTime> synced_through;
};
using HistorySyncKey = std::pair<protocol::Symbol, protocol::Period>;
// One lock per (symbol, period), each guarding its mark. An entry lives until the market cache is
// cleared, so a sync can check after its network wait that the map still names the lock it holds.
using HistorySyncLocks = runtime::KeyedFairMutex<HistorySyncKey, HistorySyncMark>;

// The end times of the newest bars the alert engine has examined for one symbol (none: no bar yet).
struct AlertBarCursor {
  std::optional<base::DateTime> day;
  std::optional<base::DateTime> m30;
  std::optional<base::DateTime> m5;
  std::optional<base::DateTime> m1;
  friend bool operator==(const AlertBarCursor&, const AlertBarCursor&) = default;
};

// A symbol's structure state text with what it was computed from.
struct StructureTextEntry {
  base::Date trade_date;
  std::optional<base::DateTime> daily_bar_time;  // newest final cached 1d bar at the time
  std::optional<base::DateTime> m30_bar_time;    // newest final cached 30m bar at the time
  std::string text;
  friend bool operator==(const StructureTextEntry&, const StructureTextEntry&) = default;
};

class MonitorMemo;  // agent/monitor/tick_memo.hpp

struct AgentState {
  // The selection sync's progress; its counts and last_synced_at stay 0 and none (status answers read them
  // from the market cache).
  protocol::SelectionIndexStatus selection;
  // Called under the state lock with `selection` each time a selection sync changes its progress (its start,
  // every announced step, its end); empty in the application. Tests record the sequence with it.
  std::function<void(const protocol::SelectionIndexStatus&)> selection_progress_observer;
  std::optional<protocol::Symbol> active_stock;  // the stock last loaded for "load_stock"
  std::optional<protocol::Symbol> active_chart;  // the symbol of the last chart history refresh
  std::optional<ClockAnchor> clock_anchor;       // none until a poll anchors the clock, and after a re-poll
  store::Connection app_db;                      // app.sqlite
  store::Connection market_db;                   // market.sqlite
  market::LiveQuotes live_quotes;                // newest quote per polled symbol; entries never removed
  market::MinuteAccumulators minute_accumulators;  // emptied on a new trade date and a cache clear
  HistorySyncLocks history_sync_locks;             // emptied only by a cache clear
  std::map<protocol::Symbol, AlertBarCursor> alert_bar_cursors;  // emptied on a new trade date, a cache
                                                                 // clear and a restore
  std::map<protocol::Symbol, StructureTextEntry> structure_text_cache;  // emptied on a new trade date and
                                                                        // a cache clear
  std::map<std::string, RunningChat> running_chats;  // by request id
  std::shared_ptr<MonitorMemo> monitor_memo;          // the forced tick's kept bars; made on first use
  protocol::MarketClock market_clock;  // the exchange clock of the last accepted poll
  bool market_online = true;           // whether the last market poll reached the vendor

  AgentState(store::Connection app, store::Connection market, protocol::MarketClock clock)
      : app_db(std::move(app)), market_db(std::move(market)), market_clock(clock) {}
};

// ---- the runtime ----

// What set-up hands to `build_agent_runtime`.
struct AgentRuntimeOptions {
  store::Connection app_db;     // opened and migrated
  store::Connection market_db;  // opened, selection tables created
  // The build's test gateway (`build_test_gateway_url()` in the application); none: the default gateway.
  std::optional<std::string> test_gateway_url;
  std::string device_id;  // `device_id_from_machine_id()` in the application
  // Every vendor request goes to this loopback address instead ("http://127.0.0.1:port"), in tests.
  std::optional<std::string> vendor_loopback_base;
  // Other vendor transfer options than the application's (tests shorten the time-outs).
  std::optional<net::HttpClientOptions> vendor_transfer;
  // The clocks; the system's when null.
  std::shared_ptr<runtime::Clock> clock;
};

// Shared from itself so that code handed the runtime by reference can start tasks that keep it alive.
class AgentRuntime : public std::enable_shared_from_this<AgentRuntime> {
  struct Passkey {};

 public:
  const GatewayClient gateway;
  const market::TencentClient market_client;
  const std::shared_ptr<runtime::Clock> clock;

  runtime::Broadcast<AgentEvent> events{kEventCapacity};
  // Raised whenever the runtime clock is anchored anew or the anchor is dropped; the market-poll loop and
  // the selection schedule subscribe.
  runtime::Watch<std::monostate> clock_watch;
  runtime::StateMutex<AgentState> state;

  runtime::FairMutex ai_call_lock;          // one AI gateway call at a time
  runtime::FairMutex market_refresh_lock;   // one market poll or selection-sync market refresh at a time
  runtime::FairMutex history_refresh_lock;  // held by the background history refresh for a whole run
  runtime::FairMutex selection_sync_lock;   // one selection sync at a time

  runtime::Notify clock_jump_wakeup;       // `wake_on_clock_jump` → the market-poll loop
  runtime::Notify history_refresh_wakeup;  // `wake_history_refresh` → the history-refresh loop

  AgentRuntime(Passkey, GatewayClient gateway, market::TencentClient market_client,
               std::shared_ptr<runtime::Clock> clock, store::Connection app_db, store::Connection market_db,
               protocol::MarketClock market_clock);
  AgentRuntime(const AgentRuntime&) = delete;
  AgentRuntime& operator=(const AgentRuntime&) = delete;

  friend AgentResult<std::shared_ptr<AgentRuntime>> build_agent_runtime(AgentRuntimeOptions options);
};

using SharedRuntime = std::shared_ptr<AgentRuntime>;

// Builds the runtime: the gateway client, the vendor client, the Beijing time now, the latest trade date
// on or before it from the market cache's calendar (that date itself when the calendar has none), both
// exchanges closed, online. The first failing step's error ends it; nothing is kept.
AgentResult<SharedRuntime> build_agent_runtime(AgentRuntimeOptions options);

// The held state mutex. Blocks while another holder has it.
inline runtime::StateMutex<AgentState>::Guard lock_state(AgentRuntime& runtime) { return runtime.state.lock(); }

// Sends state_changed with `domain`; dropped when nobody listens. Never blocks, never fails.
void broadcast_state_changed(AgentRuntime& runtime, StateDomain domain);
// Sends any event under the same rule.
void send_event(AgentRuntime& runtime, AgentEvent event);

// Wakes the market-poll loop at once when the clock is anchored and the wall clock has moved more than 5 s
// against the monotonic clock since (the computer slept, the time was set). The shell calls it when the
// main window gains the focus; it holds the state mutex only for the check and never waits for the loop.
void wake_on_clock_jump(AgentRuntime& runtime);

}  // namespace strovant::agent
