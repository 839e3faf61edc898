/*
 * Closes a chat turn: what the exchange left behind becomes stored rows, the turn leaves the
 * running map, and the closing events go out. The turn's kind picks where the answer goes: a
 * monitor review, a trend projection, or a user and assistant message pair. The answer is first
 * split into the full text and the visible text without its tagged blocks. Storing and removal
 * share one hold of the state lock, and events are sent after it is released. entry_watch_check
 * locks the state by itself, so it runs before that hold, while projection_anchor works inside it.
 */
#include <algorithm>
#include <array>
#include <limits>

#include "agent/assistant/chat_context.hpp"
#include "agent/assistant/chat_turn.hpp"
#include "agent/clock.hpp"
#include "agent/market_state.hpp"
#include "agent/runtime.hpp"
#include "base/invariant.hpp"
#include "base/text.hpp"
#include "protocol/entry_watch.hpp"
#include "protocol/projection.hpp"
#include "store/chat.hpp"
#include "store/fills.hpp"
#include "store/monitor_reviews.hpp"
#include "store/trend_projections.hpp"

namespace strovant::agent {

using protocol::Period;
using protocol::Symbol;

namespace {

// Stands in for the answer when the exchange produced a position draft but no text, so the stored
// message is not blank.
constexpr std::string_view kToolOnlyAnswer = "已生成待用户确认的仓位草稿。";

// Scaled units per unit of price: 12.34 is 1234 at scale 100, and 1.234 is 1234 at scale 1000.
uint64_t scale_of(const Symbol& symbol) { return protocol::symbol_is_etf(symbol) ? 1000 : 100; }

// Whether a question about the stock may keep an entry-watch draft, and the reference price of its check.
struct EntryWatchCheck {
  // True only when the position lookup succeeds and shows zero shares on the scope's day; a failed
  // lookup leaves it false.
  bool eligible = false;
  // Stays 0 when no quote could be had.
  int64_t reference_price_scaled = 0;
};

// The scope must have a symbol, which is read unchecked. The state lock is taken here, so the
// caller must not already hold it.
EntryWatchCheck entry_watch_check(AgentRuntime& runtime, const ChatScope& scope) {
  const Symbol& symbol = *scope.symbol;
  EntryWatchCheck check;
  auto guard = lock_state(runtime);
  AgentState& state = *guard;
  // A symbol that is neither an ETF nor on a known board stays ineligible without a position
  // lookup.
  if (protocol::symbol_is_etf(symbol) || protocol::board_of_symbol(symbol)) {
    auto position = store::position_as_of(state.app_db, state.market_db, symbol, scope.trade_date);
    check.eligible = position && position->total_shares == 0;
  }
  // Two checks: the first for a failed lookup, the second for a lookup that found no quote.
  if (auto quote = quote_or_daily_fallback(state, symbol); quote && *quote) {
    check.reference_price_scaled = (*quote)->last_scaled;
  }
  return check;
}

// The projection's anchor price and reference range from the quote and the newest 80 bars.
struct ProjectionAnchor {
  // 1 is the smallest positive scaled price, used when neither a quote nor a bar gives a better
  // one.
  int64_t anchor_price_scaled = 1;
  // low and high are set together or both stay 0, which means no range is known.
  int64_t low = 0;
  int64_t high = 0;
};

// Runs under the caller's state lock. The quote is the anchor and stretches the range to include
// itself: bars from 950 to 1100 with a quote of 1120 give anchor 1120 and range 950 to 1120.
// Without a quote the anchor is the last bar's close.
ProjectionAnchor projection_anchor(AgentState& state, const Symbol& symbol, Period period) {
  std::optional<int64_t> last;
  if (auto quote = quote_or_daily_fallback(state, symbol); quote && *quote && (*quote)->last_scaled > 0) {
    last = (*quote)->last_scaled;
  }
  std::vector<protocol::RawBar> bars;
  const std::array periods = {period};
  // A failed load is not an error here: the bars stay empty and the range stays 0 to 0.
  if (auto loaded = load_bars(state, symbol, periods, state.market_clock.latest_trade_date)) {
    bars = std::move(loaded->of(period));
  }
  std::optional<int64_t> low;
  std::optional<int64_t> high;
  // With 200 bars this starts at index 120. The size test comes first because the unsigned
  // subtraction would wrap for fewer than 80.
  const std::size_t from = bars.size() > 80 ? bars.size() - 80 : 0;
  for (std::size_t i = from; i < bars.size(); ++i) {
    // Prices of zero or less are skipped, so one empty bar cannot pull the low down to 0.
    if (bars[i].low_scaled > 0) low = low ? std::min(*low, bars[i].low_scaled) : bars[i].low_scaled;
    if (bars[i].high_scaled > 0) high = high ? std::max(*high, bars[i].high_scaled) : bars[i].high_scaled;
  }
  ProjectionAnchor anchor;
  if (last) {
    anchor.anchor_price_scaled = *last;
    // The quote only widens a range the bars gave; on its own it makes none.
    if (low) low = std::min(*low, *last);
    if (high) high = std::max(*high, *last);
  } else {
    anchor.anchor_price_scaled = bars.empty() ? 1 : std::max<int64_t>(bars.back().close_scaled, 1);
  }
  if (low && high) {
    anchor.low = *low;
    anchor.high = *high;
  }
  return anchor;
}

}  // namespace

// Also called for a turn stopped before it ran, with an empty slot and empty progress. Until the
// erase below, the turn still counts as running, so admission refuses a clashing one while its
// answer is being stored.
void finish_chat_turn(AgentRuntime& runtime, const ChatTurn& turn, ChatUserSlot slot, ChatTurnProgress progress,
                      ChatTurnOutcome outcome) {
  // 1-2. The outcome and the timing, measured once.
  ChatFinish finish = outcome ? *outcome : ChatFinish::failed;
  // Reported only with a failed finish; a store failure further down replaces it.
  std::optional<IpcError> error;
  if (!outcome) error = to_ipc_error(outcome.error());
  const uint64_t elapsed_ms = elapsed_millis(turn.started, runtime.clock->mono_now());
  // Clamped before the cast, since a larger unsigned value would turn negative.
  const int64_t thinking_ms =
      static_cast<int64_t>(std::min<uint64_t>(elapsed_ms, std::numeric_limits<int64_t>::max()));

  // 3. The user message.
  store::NewChatMessage user;
  // An empty slot means the exchange never got as far as building the user message, so it is
  // rebuilt from the turn.
  if (slot) {
    user = std::move(*slot);
  } else {
    user.role = store::ChatMessageRole::user;
    user.display_content = chat_turn_title(turn);
    user.created_at = turn.started_at;
  }

  // 4-6. The answer and its visible text.
  std::string answer = std::move(progress.answer_text);
  if (progress.draft && answer.empty()) answer = kToolOnlyAnswer;
  std::string visible;
  std::optional<protocol::EntryWatchDraft> entry_watch;
  if (std::holds_alternative<StockQuestion>(turn.kind) && turn.scope.symbol) {
    // Comes before parsing, which needs the reference price.
    const EntryWatchCheck check = entry_watch_check(runtime, turn.scope);
    auto reply = protocol::parse_entry_watch_reply(answer, *turn.scope.symbol, scale_of(*turn.scope.symbol),
                                                   check.reference_price_scaled);
    visible = std::move(reply.visible);
    // The visible text is taken either way; only the draft depends on eligibility.
    if (check.eligible) entry_watch = std::move(reply.draft);
  } else {
    visible = protocol::strip_entry_watch_block(answer);
  }
  const bool projection_turn = std::holds_alternative<TrendProjection>(turn.kind);
  // A projection turn keeps its blocks here because parse_projection_reply reads them from this
  // text below.
  if (!projection_turn) visible = protocol::strip_projection_blocks(visible);

  // 7-8. The messages of a conversation.
  const base::DateTime answered_at = std::max(beijing_now(runtime), turn.started_at);
  // Built for every kind but stored only by the last branch. The visible text is copied, not
  // moved, because the other two branches still read it.
  store::NewChatMessage assistant{.role = store::ChatMessageRole::assistant,
                                  .display_content = visible,
                                  .wire_content = answer,
                                  .thinking_ms = thinking_ms,
                                  .position_action = progress.draft,
                                  .created_at = answered_at,
                                  .finish = static_cast<protocol::ChatFinish>(finish),
                                  .entry_watch = std::move(entry_watch)};

  {
    auto guard = lock_state(runtime);
    AgentState& state = *guard;
    // 9. Storing by kind.
    store::StoreResult<void> stored;
    if (const auto* review = std::get_if<MonitorReview>(&turn.kind)) {
      STROVANT_INVARIANT(turn.scope.symbol.has_value(), "monitor review has stock symbol");
      std::string content =
          protocol::split_tagged_block(visible, "<strovant_followups>", "</strovant_followups>").visible;
      // A stopped review keeps its partial text. A failed or empty one stores nothing, which is
      // not a store failure, so the finish stays as it was.
      if (finish != ChatFinish::failed && !content.empty()) {
        auto id = store::insert_monitor_review(
            state.app_db, store::NewMonitorReview{.symbol = *turn.scope.symbol,
                                                  .trade_date = turn.scope.trade_date,
                                                  .event_id = review->event_id,
                                                  .trigger_summary = review->trigger_summary,
                                                  .content = std::move(content),
                                                  .thinking_ms = thinking_ms,
                                                  .finish = static_cast<protocol::ChatFinish>(finish),
                                                  .automatic = review->automatic,
                                                  .created_at = answered_at});
        if (!id) stored = std::unexpected(id.error());
      }
    } else if (const auto* projection = std::get_if<TrendProjection>(&turn.kind)) {
      STROVANT_INVARIANT(turn.scope.symbol.has_value(), "projection has stock symbol");
      // Stricter than a review: a stopped projection is not saved, nor is one whose text is only
      // whitespace.
      if (finish == ChatFinish::completed && !base::trim(visible).empty()) {
        const Symbol& symbol = *turn.scope.symbol;
        const uint64_t scale = scale_of(symbol);
        const ProjectionAnchor anchor = projection_anchor(state, symbol, projection->period);
        auto reply = protocol::parse_projection_reply(visible, scale, anchor.low, anchor.high);
        auto id = store::save_trend_projection(
            state.app_db, store::NewTrendProjection{.symbol = symbol,
                                                    .trade_date = turn.scope.trade_date,
                                                    .period = projection->period,
                                                    .price_scale = scale,
                                                    .anchor_price_scaled = anchor.anchor_price_scaled,
                                                    .content = std::move(reply.visible),
                                                    .spec = std::move(reply.spec),
                                                    .thinking_ms = thinking_ms,
                                                    .finish = protocol::ChatFinish::completed,
                                                    .created_at = answered_at});
        if (!id) stored = std::unexpected(id.error());
      }
    } else {
      // The pair is appended in one call, question first, even when the turn failed or was
      // stopped. An account turn passes no symbol.
      const std::array messages = {std::move(user), std::move(assistant)};
      auto rows = store::append_chat_messages(state.app_db, turn.scope.symbol, turn.scope.trade_date, messages);
      if (!rows) stored = std::unexpected(rows.error());
    }
    // An answer that could not be stored counts as failed even if the exchange completed, and the
    // store's error is the one reported.
    if (!stored) {
      error = to_ipc_error(AgentError(stored.error()));
      finish = ChatFinish::failed;
    }
    // 10. The turn leaves the map; its stop signal's sending end goes with it.
    state.running_chats.erase(turn.request_id);
  }

  // 12. The closing events, after the lock.
  if (progress.draft && finish == ChatFinish::tool_called) {
    send_event(runtime, PositionActionEvent{.request_id = turn.request_id, .draft = *progress.draft});
  }
  send_event(runtime, FinishedEvent{.request_id = turn.request_id,
                                    .finish = finish,
                                    .elapsed_ms = elapsed_ms,
                                    .error = finish == ChatFinish::failed ? error : std::nullopt});
  broadcast_state_changed(runtime, StateDomain::chat);
}

}  // namespace strovant::agent
