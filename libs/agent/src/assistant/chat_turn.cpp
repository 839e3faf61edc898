/*
 * Admits, runs and stops chat turns. A command picks a scope and a kind; prepare_chat_turn checks
 * them and enters the turn in running_chats under the state lock, and a detached thread does the
 * rest while the caller already has the request id. Turns then queue on ai_call_lock, so one
 * exchange runs at a time, and end in finish_chat_turn. The stop signal is a one-shot channel
 * whose sender sits in the map and whose receiver travels with the turn. If a turn throws,
 * drop_failed_turn removes it from the map instead.
 */
#include "agent/assistant/chat_turn.hpp"

#include <fmt/format.h>

#include <exception>
#include <optional>
#include <thread>

#include "agent/assistant/gateway.hpp"
#include "agent/clock.hpp"
#include "agent/runtime.hpp"
#include "base/invariant.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "store/ai_reviews.hpp"
#include "store/fills.hpp"
#include "store/monitored_symbols.hpp"
#include "store/settings.hpp"

namespace strovant::agent {

using protocol::Period;
using protocol::Symbol;

namespace {

// Gates both starting a projection and looking one up, so the two must agree on the periods.
bool is_projection_period(Period period) {
  return period == Period::day || period == Period::min30 || period == Period::min5;
}

// Empty for every other kind. Admission uses this value to tell which turns of a scope clash.
std::optional<Period> projection_period_of(const ChatRequestKind& kind) {
  if (const auto* projection = std::get_if<TrendProjection>(&kind)) return projection->period;
  return std::nullopt;
}

// The temporary guard is released when this returns, so callers can go on to start_chat_turn,
// which locks the state again.
base::Date latest_trade_date(AgentRuntime& runtime) { return lock_state(runtime)->market_clock.latest_trade_date; }

// Turns the turn's one-shot stop signal into a stop request that the waits of the turn observe. The
// watcher owns the receiving end's use while it runs; it ends when the signal fires, when the sender is
// dropped (the turn left the running-chat map) or when the turn is over.
class TurnStop {
 public:
  // The thread keeps this object and the turn by reference: the object must not be moved and the
  // turn must outlive it. The token passed to recv is the jthread's own, which its destructor
  // triggers to end the wait.
  explicit TurnStop(ChatTurn& turn)
      : watcher_([this, &turn](std::stop_token done) {
          if (turn.cancel.recv(done)) source_.request_stop();
        }) {}
  std::stop_token token() const { return source_.get_token(); }

 private:
  // Also constructed first, so it exists before the watcher thread can touch it.
  std::stop_source source_;
  std::jthread watcher_;  // declared last: joined before the source goes
};

// Runs `body`; an exception that escapes it is answered as its text (none when it returned).
template <typename Body>
std::optional<std::string> run_guarded(Body&& body) {
  try {
    body();
    return std::nullopt;
  } catch (const std::exception& e) {
    return std::string(e.what());
  } catch (...) {
    return std::string("unknown failure");
  }
}

// Runs `body` on a thread of its own. An exception that escapes it is written to standard error instead
// of ending the process, and `on_failure` is called with its text.
template <typename Body, typename OnFailure>
void spawn_task(std::string_view what, Body body, OnFailure on_failure) {
  // The thread is detached, so the callables must own what they use, and the text behind `what`
  // must outlive it, as a literal does. on_failure runs outside the guard and must not throw.
  std::thread([what, body = std::move(body), on_failure = std::move(on_failure)]() mutable {
    auto failure = run_guarded(body);
    if (!failure) return;
    base::log_line("Strovant {}: {}", what, *failure);
    on_failure(*failure);
  }).detach();
}

// A turn whose task failed unexpectedly leaves the running-chat map, so its scope is not busy for ever,
// and the UI is told it failed.
void drop_failed_turn(AgentRuntime& runtime, const std::string& request_id, runtime::Instant started,
                      const std::string& failure) {
  // The lock lasts for this statement only, so the events go out unlocked. Erasing an id that
  // finish_chat_turn already removed does nothing.
  lock_state(runtime)->running_chats.erase(request_id);
  send_event(runtime, FinishedEvent{.request_id = request_id,
                                    .finish = ChatFinish::failed,
                                    .elapsed_ms = elapsed_millis(started, runtime.clock->mono_now()),
                                    .error = IpcError{"task_failed", failure}});
  broadcast_state_changed(runtime, StateDomain::chat);
}

}  // namespace

// ---- the command bodies ----

AgentResult<std::string> start_stock_chat(const SharedRuntime& runtime, const Symbol& symbol, base::Date trade_date,
                                          std::string question) {
  // Trimming is only for the test; the question is passed on as typed.
  if (base::trim(question).empty()) return rejected("empty_question", "请输入问题");
  return start_chat_turn(runtime, ChatScope::stock(symbol, trade_date), StockQuestion{std::move(question)});
}

AgentResult<std::string> review_stock_event(const SharedRuntime& runtime, const Symbol& symbol, base::Date trade_date,
                                            int64_t event_id) {
  // The caller chooses the day, but admission accepts an event review only for the latest trade
  // date.
  return start_chat_turn(runtime, ChatScope::stock(symbol, trade_date), EventReview{event_id});
}

AgentResult<std::string> start_monitor_review(const SharedRuntime& runtime, const Symbol& symbol,
                                              std::optional<int64_t> event_id,
                                              std::optional<std::string> trigger_summary) {
  const base::Date date = latest_trade_date(*runtime);
  std::string summary = trigger_summary ? std::string(base::trim(*trigger_summary)) : std::string();
  // A missing summary and a blank one both end up as the default.
  if (summary.empty()) summary = kDefaultTriggerSummary;
  return start_chat_turn(runtime, ChatScope::stock(symbol, date),
                         MonitorReview{.event_id = event_id, .trigger_summary = std::move(summary), .automatic = false});
}

AgentResult<std::string> start_trend_projection(const SharedRuntime& runtime, const Symbol& symbol, Period period) {
  if (!is_projection_period(period)) return rejected("projection_unsupported", "走势推演仅支持 1d / 30m / 5m 周期");
  const base::Date date = latest_trade_date(*runtime);
  return start_chat_turn(runtime, ChatScope::stock(symbol, date), TrendProjection{period});
}

AgentResult<std::string> start_account_review(const SharedRuntime& runtime) {
  const base::Date date = latest_trade_date(*runtime);
  return start_chat_turn(runtime, ChatScope::account(date), AccountReview{});
}

// True when the signal was handed over. The map entry stays until the turn finishes, so the scope
// is still busy for a moment after a stop. A second stop finds no sender and returns false.
bool stop_ai_chat(AgentRuntime& runtime, std::string_view request_id) {
  auto guard = lock_state(runtime);
  auto it = guard->running_chats.find(std::string(request_id));
  if (it == guard->running_chats.end() || !it->second.cancel) return false;
  ChatStop::Sender sender = std::move(*it->second.cancel);
  // Moving out of an optional leaves it engaged, so it is reset to mark the sender as used.
  it->second.cancel.reset();
  return std::move(sender).send(std::monostate{});
}

AgentResult<std::optional<store::TrendProjectionRow>> trend_projection(AgentRuntime& runtime, const Symbol& symbol,
                                                                       Period period) {
  // An unsupported period is answered as having no projection, where start_trend_projection
  // rejects it.
  if (!is_projection_period(period)) return std::optional<store::TrendProjectionRow>();
  auto guard = lock_state(runtime);
  auto row = store::load_trend_projection(guard->app_db, symbol, guard->market_clock.latest_trade_date, period);
  if (!row) return std::unexpected(AgentError(row.error()));
  return std::move(*row);
}

// ---- admission ----

namespace {

// The review claim of step 7; true when the turn may go on.
AgentResult<bool> admit_review(AgentState& state, const ChatScope& scope, const ChatRequestKind& kind,
                               const base::DateTime& started_at) {
  // A false result means the review is refused, which the caller turns into a rejection; an error
  // means the store failed.
  const base::Date latest = state.market_clock.latest_trade_date;
  if (const auto* review = std::get_if<EventReview>(&kind)) {
    STROVANT_INVARIANT(scope.symbol.has_value(), "review is for a stock");
    // Tested before claiming, so a refused day leaves no claim behind.
    if (scope.trade_date != latest) return false;
    auto claimed = store::claim_ai_review(state.app_db, *scope.symbol, scope.trade_date, review->event_id, started_at, true);
    if (!claimed) return std::unexpected(AgentError(claimed.error()));
    return *claimed;
  }
  const auto* monitor = std::get_if<MonitorReview>(&kind);
  // Everything else passes without a claim: questions, account reviews, projections, monitor
  // reviews the user asked for, and those without an event.
  if (!monitor || !monitor->automatic || !monitor->event_id) return true;
  STROVANT_INVARIANT(scope.symbol.has_value(), "monitor review is for a stock");
  auto settings = store::load_settings(state.app_db);
  if (!settings) return std::unexpected(AgentError(settings.error()));
  if (!settings->auto_ai_review) return false;
  auto observed = store::observed_symbols(state.app_db);
  if (!observed) return std::unexpected(AgentError(observed.error()));
  // An automatic review needs the stock to be observed or held. The position is looked up only
  // when it is not observed.
  if (!observed->contains(*scope.symbol)) {
    auto position = store::position_as_of(state.app_db, state.market_db, *scope.symbol, scope.trade_date);
    if (!position) return std::unexpected(AgentError(position.error()));
    if (position->total_shares <= 0) return false;
  }
  if (scope.trade_date != latest) return false;
  // The claim comes last, after every condition that could still refuse the review. Its final
  // argument is false here and true for a review the user requested.
  auto claimed =
      store::claim_ai_review(state.app_db, *scope.symbol, scope.trade_date, *monitor->event_id, started_at, false);
  if (!claimed) return std::unexpected(AgentError(claimed.error()));
  return *claimed;
}

}  // namespace

// The busy test, the claim and the map entry happen in one hold of the state lock, so two requests
// for the same scope cannot both get in.
AgentResult<ChatTurn> prepare_chat_turn(AgentRuntime& runtime, ChatScope scope, ChatRequestKind kind) {
  auto request_id = new_request_id();
  if (!request_id) return std::unexpected(std::move(request_id.error()));
  // The monotonic reading measures elapsed time; the wall-clock one below dates the stored rows.
  const runtime::Instant started = runtime.clock->mono_now();
  const base::DateTime started_at = beijing_now(runtime);
  auto [sender, receiver] = ChatStop::channel();
  const std::optional<Period> projection = projection_period_of(kind);
  {
    auto guard = lock_state(runtime);
    AgentState& state = *guard;
    for (const auto& [id, running] : state.running_chats) {
      if (running.scope != scope) continue;
      // A projection clashes only with one of the same period, and other kinds clash with each
      // other. While a day projection runs, a 5-minute projection or a question on that stock may
      // start, but a second day projection is refused.
      if (projection ? running.projection_period == projection : !running.projection_period) {
        return rejected("chat_busy", "当前对话正在生成回复");
      }
    }
    if (scope.trade_date > state.market_clock.latest_trade_date) {
      return rejected("invalid_trade_date", "无法选择未来交易日");
    }
    // Follows the busy and date tests because it can record a claim, which a turn refused by them
    // should not use up.
    auto admitted = admit_review(state, scope, kind, started_at);
    if (!admitted) return std::unexpected(std::move(admitted.error()));
    if (!*admitted) return rejected("review_unavailable", "这张卡片当前无法点评");
    // emplace keeps an existing entry, so any with this id is removed first to be sure the new
    // sender is the one stored.
    state.running_chats.erase(*request_id);
    state.running_chats.emplace(
        *request_id, RunningChat{.scope = scope, .projection_period = projection, .cancel = std::move(sender)});
  }
  ChatTurn turn{.kind = std::move(kind),
                .request_id = std::move(*request_id),
                .scope = std::move(scope),
                .started = started,
                .started_at = started_at,
                .cancel = std::move(receiver)};
  // Sent after the lock is released and before the turn's thread exists, so the context phase
  // precedes whatever the running turn sends.
  emit_chat_phase(runtime, turn, ChatPhase::context);
  broadcast_state_changed(runtime, StateDomain::chat);
  return turn;
}

AgentResult<std::string> start_chat_turn(const SharedRuntime& runtime, ChatScope scope, ChatRequestKind kind) {
  auto turn = prepare_chat_turn(*runtime, std::move(scope), std::move(kind));
  if (!turn) return std::unexpected(std::move(turn.error()));
  // Copied now because the task moves the turn away; the failure handler likewise holds its own id
  // and start time.
  std::string request_id = turn->request_id;
  auto shared_turn = std::make_shared<ChatTurn>(std::move(*turn));
  const runtime::Instant started = shared_turn->started;
  spawn_task(
      "chat turn", [runtime, shared_turn] { run_chat_turn_task(runtime, std::move(*shared_turn)); },
      [runtime, request_id, started](const std::string& failure) {
        drop_failed_turn(*runtime, request_id, started, failure);
      });
  return request_id;
}

// ---- running ----

void run_chat_turn_task(const SharedRuntime& runtime, ChatTurn turn) {
  // Declared outside the block so that it outlives the stop watcher: the watcher is joined first,
  // and only then may the next turn have the lock.
  std::optional<runtime::FairMutex::Guard> lock;
  {
    TurnStop stop(turn);
    // A turn can be stopped while it queues. No guard then comes back, and the turn ends below as
    // stopped without any exchange.
    lock = runtime->ai_call_lock.lock_or_cancel(stop.token());
    if (lock) {
      run_turn_with_cancel(runtime, turn, stop.token());
      return;
    }
  }
  // Even a turn that never ran must finish this way, since that is what frees its scope and sends
  // the finished event.
  finish_chat_turn(*runtime, turn, std::nullopt, ChatTurnProgress{}, ChatFinish::stopped);
}

void run_turn_with_cancel(const SharedRuntime& runtime, const ChatTurn& turn, std::stop_token stop) {
  ChatUserSlot slot;
  ChatTurnProgress progress;
  // Stays stopped in two cases: the stop came before the exchange began, or the exchange ended
  // without an outcome.
  ChatTurnOutcome outcome = ChatFinish::stopped;
  if (!stop.stop_requested()) {
    // Slot and progress are filled through references, so text received before a stop still
    // reaches finish_chat_turn.
    ChatExchangeEnd end = stream_chat_turn(runtime, turn, slot, progress, stop);
    if (end) outcome = std::move(*end);
  }
  finish_chat_turn(*runtime, turn, std::move(slot), std::move(progress), std::move(outcome));
}

// The busy test here only saves a pointless thread. The map can change before the review gets its
// turn, so prepare_chat_turn tests again.
void spawn_auto_review(const SharedRuntime& runtime, const Symbol& symbol, base::Date trade_date, int64_t event_id,
                       std::string trigger_summary) {
  {
    auto guard = lock_state(*runtime);
    const ChatScope scope = ChatScope::stock(symbol, trade_date);
    for (const auto& [id, running] : guard->running_chats) {
      if (running.scope == scope && !running.projection_period) return;
    }
  }
  spawn_task(
      "automatic review",
      [runtime, symbol, trade_date, event_id, summary = std::move(trigger_summary)] {
        run_auto_review_task(runtime, symbol, trade_date, event_id, summary);
      },
      [](const std::string&) {});
}

void run_auto_review_task(const SharedRuntime& runtime, const Symbol& symbol, base::Date trade_date, int64_t event_id,
                          std::string trigger_summary) {
  // Unlike a user's turn, an automatic review queues before it is admitted. While waiting it is
  // not in the map, so it does not block the user's questions on that stock, and its conditions
  // are judged when it can really run.
  auto lock = runtime->ai_call_lock.lock();
  auto turn = prepare_chat_turn(
      *runtime, ChatScope::stock(symbol, trade_date),
      MonitorReview{.event_id = event_id, .trigger_summary = std::move(trigger_summary), .automatic = true});
  // A refusal is dropped silently, as no user is waiting for this review.
  if (!turn) return;
  // Once registered, a review that fails unexpectedly leaves the map as a user's turn does: its stock and
  // day are not busy for ever, and later automatic reviews of them still run.
  auto failure = run_guarded([&] {
    // Lives inside the guarded body, so the watcher is joined before the failure handling below
    // erases the sender.
    TurnStop stop(*turn);
    run_turn_with_cancel(runtime, *turn, stop.token());
  });
  if (!failure) return;
  base::log_line("Strovant automatic review: {}", *failure);
  drop_failed_turn(*runtime, turn->request_id, turn->started, *failure);
}

}  // namespace strovant::agent
