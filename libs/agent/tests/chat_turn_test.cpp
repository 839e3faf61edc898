/*
 * Checks how chat turns are admitted, queued, stopped, stored and cleaned up. Some tests call the
 * admission step directly and look at its verdict; others start real turns and follow their events
 * to the finish. The shared state holds the table of running chats, which decides whether a new
 * turn is refused as busy, and review claims, which outlive the turn that made them. One lock lets
 * turns reach the gateway one at a time, and holding it is how tests park a turn at a known point.
 */
#include "agent/assistant/chat_turn.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

#include "assistant_fixture.hpp"
#include "protocol/entry_watch.hpp"
#include "store/fills.hpp"
#include "store/monitor_reviews.hpp"
#include "store/settings.hpp"
#include "store/stream_events.hpp"
#include "store/trend_projections.hpp"
#include "store/watchlist.hpp"

namespace strovant::agent {
namespace {

using namespace strovant::testing;
using protocol::Period;
using protocol::Symbol;
using testing::ChatFixture;

// Takes the value unchecked, so it is for valid literal symbols.
Symbol sym(std::string_view text) { return protocol::parse_symbol(text).value(); }

class ChatTurnTest : public ChatFixture {
 protected:
  base::DateTime at(int h, int m, int s = 0) { return base::DateTime::from_hms(kTradeDate, h, m, s).value(); }

  // Stores a confirmed 30 minute signal for the symbol on the trade date and returns the new
  // event's id, which the review requests refer to. Callers give each event its own key and time.
  int64_t add_structure_event(const Symbol& symbol, std::string key, base::DateTime when) {
    auto guard = lock_state(*runtime);
    const store::StructureEvent event{
        .period = Period::min30,
        .signal = protocol::ActiveSignal{.signal_key = std::move(key), .kind = protocol::SignalKind::b2,
                                         .triggered_at = when, .anchor_price_scaled = 1000},
        .summary = "30m 二买确认"};
    return store::append_stream_event(guard->app_db, symbol, kTradeDate, when, event).value();
  }

  // A registered turn of that scope (and projection period), as if it were running.
  void register_running(const ChatScope& scope, std::optional<Period> projection, std::string id = "busy") {
    auto guard = lock_state(*runtime);
    // The entry has no stop sender, since no turn stands behind it. An id already in the table
    // would leave the old entry in place, so use a different one for a second entry.
    guard->running_chats.emplace(id, RunningChat{.scope = scope, .projection_period = projection});
  }
  // The guard is a temporary and lets go of the lock at the end of the statement.
  void clear_running() { lock_state(*runtime)->running_chats.clear(); }

  std::vector<store::MonitorReviewRow> monitor_reviews(const Symbol& symbol) {
    auto guard = lock_state(*runtime);
    return store::load_monitor_reviews(guard->app_db, symbol, -1).value();
  }
  // Until the stock has a stored review (or the wait gives up).
  void wait_for_a_review(const Symbol& symbol) {
    // Polls for at most 4000 x 5 ms, about 20 seconds, and returns without complaint if nothing
    // came. Callers have to assert the number of reviews themselves. The state lock is taken anew
    // for each look, so the turn can store its review in between.
    for (int i = 0; i < 4000 && monitor_reviews(symbol).empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  // Runs the real admission step but not the turn it admits. The entry that step registers is
  // removed again, or the next call on the same scope would be busy. A claim on an event is not
  // undone, which the claim tests depend on.
  AgentResult<ChatTurn> prepare(const ChatScope& scope, ChatRequestKind kind) {
    auto turn = prepare_chat_turn(*runtime, scope, std::move(kind));
    // Erases by the turn's own id, so an entry put in with register_running stays.
    if (turn) lock_state(*runtime)->running_chats.erase(turn->request_id);
    return turn;
  }

  static std::string code_of(const AgentResult<ChatTurn>& turn) {
    return turn ? "ok" : to_ipc_error(turn.error()).code;
  }

  // Listens on the receiver opened in SetUp, which was there before the turn began. It works as
  // long as the test has not replaced the runtime.
  TurnEvents start_and_wait(AgentResult<std::string> id) {
    EXPECT_TRUE(id.has_value());
    if (!id) return {};
    return wait_turn(*receiver_, *id);
  }

  void SetUp() override {
    // The base set-up goes first so that the runtime is ready to subscribe to.
    ChatFixture::SetUp();
    receiver_.emplace(runtime->events.subscribe());
  }
  void TearDown() override {
    // The receiver belongs to the runtime's event channel, so it is dropped before the base takes
    // the fixture down.
    receiver_.reset();
    ChatFixture::TearDown();
  }

  std::optional<runtime::BroadcastReceiver<AgentEvent>> receiver_;
};

TEST_F(ChatTurnTest, BusyRuleSeparatesConversationsFromProjectionsPerScope) {
  const Symbol a = sym("600000.SH");
  const ChatScope stock = ChatScope::stock(a, kTradeDate);
  const ChatScope account = ChatScope::account(kTradeDate);
  const ChatScope earlier = ChatScope::stock(a, kTradeDate.pred().value());
  struct Case {
    std::string name;
    ChatScope running;
    std::optional<Period> running_projection;
    ChatScope scope;
    ChatRequestKind kind;
    std::string code;
  };
  // Two conversations, meaning questions, reviews and account reviews, clash when their scopes are
  // equal. A projection clashes with a projection of the same period and leaves conversations
  // alone, in both directions. A different target or date is a different scope, so a question for
  // one day may run beside one for the day before.
  const Case cases[] = {
      {"question vs question", stock, std::nullopt, stock, StockQuestion{"问"}, "chat_busy"},
      {"question vs monitor review", stock, std::nullopt, stock, MonitorReview{.trigger_summary = "x"}, "chat_busy"},
      {"question vs projection", stock, std::nullopt, stock, TrendProjection{Period::min30}, "ok"},
      {"projection vs same projection", stock, Period::min30, stock, TrendProjection{Period::min30}, "chat_busy"},
      {"projection vs other period", stock, Period::min30, stock, TrendProjection{Period::min5}, "ok"},
      {"projection vs question", stock, Period::min30, stock, StockQuestion{"问"}, "ok"},
      {"account vs account", account, std::nullopt, account, AccountReview{}, "chat_busy"},
      {"stock vs account", stock, std::nullopt, account, AccountReview{}, "ok"},
      {"other date", earlier, std::nullopt, stock, StockQuestion{"问"}, "ok"},
  };
  for (const auto& c : cases) {
    register_running(c.running, c.running_projection);
    EXPECT_EQ(code_of(prepare(c.scope, c.kind)), c.code) << c.name;
    clear_running();
  }
  // A refused turn leaves no entry and sends no event.
  register_running(stock, std::nullopt);
  // Empties the receiver of events from the table above, so that one found after the refusal could
  // come from the refused turn alone.
  while (receiver_->try_recv()) {
  }
  EXPECT_FALSE(prepare(stock, StockQuestion{"问"}).has_value());
  // The one entry left is the one registered by hand.
  EXPECT_EQ(lock_state(*runtime)->running_chats.size(), 1u);
  EXPECT_FALSE(receiver_->try_recv().has_value());
  clear_running();
}

TEST_F(ChatTurnTest, TradeDateAndStartBodyRules) {
  const Symbol a = sym("600000.SH");
  // The latest date is the upper bound: the day after it is refused, while an earlier day is still
  // open to questions.
  EXPECT_EQ(code_of(prepare(ChatScope::stock(a, kTradeDate.succ().value()), StockQuestion{"问"})), "invalid_trade_date");
  EXPECT_EQ(code_of(prepare(ChatScope::stock(a, kTradeDate.pred().value()), StockQuestion{"问"})), "ok");
  // The question consists of ordinary spaces and U+3000, the wide space, and both count as blank.
  // The refusal comes back from the start call itself, not as an event.
  EXPECT_EQ(to_ipc_error(start_stock_chat(runtime, a, kTradeDate, " \u3000 ").error()),
            (IpcError{"empty_question", "请输入问题"}));
  EXPECT_EQ(to_ipc_error(start_trend_projection(runtime, a, Period::week).error()),
            (IpcError{"projection_unsupported", "走势推演仅支持 1d / 30m / 5m 周期"}));
  // Reading a projection for a period that cannot have one gives an empty result, not an error,
  // the same as for a supported period with nothing stored.
  EXPECT_FALSE(trend_projection(*runtime, a, Period::min1).value().has_value());
  EXPECT_FALSE(trend_projection(*runtime, a, Period::day).value().has_value());
  EXPECT_FALSE(stop_ai_chat(*runtime, "unknown"));
}

TEST_F(ChatTurnTest, ReviewClaimsAdmitOneReviewPerEvent) {
  const Symbol a = sym("600000.SH");
  const ChatScope scope = ChatScope::stock(a, kTradeDate);
  const int64_t older = add_structure_event(a, "k1", at(10, 0));
  const int64_t newest = add_structure_event(a, "k2", at(10, 30));
  // The event is reviewable but is asked for under the previous day. The refusal leaves no claim,
  // or the accepted request for the same event two lines on would fail.
  EXPECT_EQ(code_of(prepare(ChatScope::stock(a, kTradeDate.pred().value()), EventReview{newest})), "review_unavailable");
  EXPECT_EQ(code_of(prepare(scope, EventReview{older})), "review_unavailable");  // not the latest reviewable
  EXPECT_EQ(code_of(prepare(scope, EventReview{newest})), "ok");
  EXPECT_EQ(code_of(prepare(scope, EventReview{newest})), "review_unavailable");  // the claim stays

  // Automatic reviews: setting on, the symbol observed or held, the latest date, an unclaimed event.
  const Symbol b = sym("000001.SZ");
  const ChatScope b_scope = ChatScope::stock(b, kTradeDate);
  const int64_t b_event = add_structure_event(b, "kb", at(11, 0));
  // An automatic review of the given event; tests change the conditions around it while the
  // request stays the same.
  auto automatic = [&](int64_t id) { return MonitorReview{.event_id = id, .trigger_summary = "x", .automatic = true}; };
  EXPECT_EQ(code_of(prepare(b_scope, automatic(b_event))), "review_unavailable");  // neither observed nor held
  {
    auto guard = lock_state(*runtime);
    // Observing the stock and switching the setting off happen together, so the next refusal can
    // come from the setting alone.
    ASSERT_TRUE(store::set_observed(guard->app_db, b, true).has_value());
    auto settings = store::load_settings(guard->app_db).value();
    settings.auto_ai_review = false;
    ASSERT_TRUE(store::save_settings_row(guard->app_db, settings).has_value());
  }
  EXPECT_EQ(code_of(prepare(b_scope, automatic(b_event))), "review_unavailable");  // setting off
  {
    auto guard = lock_state(*runtime);
    auto settings = store::load_settings(guard->app_db).value();
    settings.auto_ai_review = true;
    ASSERT_TRUE(store::save_settings_row(guard->app_db, settings).has_value());
  }
  // The two refusals before this used the same event. That it is admitted now shows that the claim
  // is made last, after the other conditions hold.
  EXPECT_EQ(code_of(prepare(b_scope, automatic(b_event))), "ok");
  // The helper has already removed the running entry, so this refusal comes from the claim and not
  // from the busy rule.
  EXPECT_EQ(code_of(prepare(b_scope, automatic(b_event))), "review_unavailable");
  // A review the user asks for makes no claim.
  EXPECT_EQ(code_of(prepare(b_scope, MonitorReview{.event_id = b_event, .trigger_summary = "x"})), "ok");
}

TEST_F(ChatTurnTest, StopWhileWaitingForTheLockStoresTheQuestionAndNeverCallsTheGateway) {
  // Holding the lock parks the turn in front of its gateway call. It stays held to the end of the
  // test, so the stop must be able to end a turn that is still waiting.
  auto held = runtime->ai_call_lock.lock();
  auto id = start_account_review(runtime);
  ASSERT_TRUE(id.has_value());
  EXPECT_TRUE(stop_ai_chat(*runtime, *id));
  // The first stop took the sending end out of the running entry, so a second one has nothing to
  // send and reports false.
  EXPECT_FALSE(stop_ai_chat(*runtime, *id));
  const TurnEvents t = wait_turn(*receiver_, *id);
  ASSERT_TRUE(t.finished);
  EXPECT_EQ(t.finished->finish, ChatFinish::stopped);
  EXPECT_EQ(t.finished->error, std::nullopt);
  EXPECT_EQ(gateway.request_count(), 0u);
  const auto stored = messages();
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0].display_content, "Pellion账户复盘");
  // The context is built after the lock is obtained, so the stored user message has its title and
  // no wire text.
  EXPECT_EQ(stored[0].wire_content, "");
  EXPECT_EQ(stored[1].display_content, "");
  EXPECT_EQ(stored[1].finish, protocol::ChatFinish::stopped);
}

TEST_F(ChatTurnTest, StopWhileStreamingKeepsWhatArrived) {
  GatewayScript script = stream_script({sse_data(content_chunk_json("前半"))});
  // The stream stays open after its first chunk, so the turn is still reading when the stop
  // arrives.
  script.stall = true;
  gateway.push_chat(std::move(script));
  auto id = start_account_review(runtime);
  ASSERT_TRUE(id.has_value());
  ASSERT_TRUE(gateway.wait_for_stalled(1, std::chrono::seconds(10)));
  // The text is in before the stop: wait for its delta.
  bool delta = false;
  // Waits for at most 5000 x 2 ms, about 10 seconds. The events read here are used up, but the
  // finish comes after the stop and is left for wait_turn.
  for (int i = 0; i < 5000 && !delta; ++i) {
    auto event = receiver_->try_recv();
    if (!event) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    delta = event && std::holds_alternative<TextDeltaEvent>(*event);
  }
  ASSERT_TRUE(delta);
  EXPECT_TRUE(stop_ai_chat(*runtime, *id));
  const TurnEvents t = wait_turn(*receiver_, *id);
  ASSERT_TRUE(t.finished);
  EXPECT_EQ(t.finished->finish, ChatFinish::stopped);
  // Stopping must also close the connection, not just end the turn while the request goes on in
  // the background.
  EXPECT_TRUE(gateway.wait_for_abandoned(1, std::chrono::seconds(10)));
  const auto stored = messages();
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_NE(stored[0].wire_content, "");  // the slot held the user message
  EXPECT_EQ(stored[1].display_content, "前半");
  EXPECT_EQ(stored[1].finish, protocol::ChatFinish::stopped);
}

TEST_F(ChatTurnTest, ToolCallEndsWithPositionActionThenFinishedThenStateChanged) {
  gateway.push_chat(tool_call_answer({R"({"symbol":{"exchange":"SH","code":"600000"},)",
                                      R"("action":"open","shares":100,"price":"10.5"})"}));
  const TurnEvents t = start_and_wait(start_account_review(runtime));
  ASSERT_TRUE(t.finished);
  ASSERT_GE(t.events.size(), 2u);
  // The collected events end with the finish, so the draft has to be the one just before it.
  const auto* action = std::get_if<PositionActionEvent>(&t.events[t.events.size() - 2]);
  ASSERT_NE(action, nullptr);
  EXPECT_EQ(action->draft.shares, 100);
  // Prices are held in hundredths: the text 10.5 becomes 1050. The arguments came in two pieces
  // and were joined before they were read.
  EXPECT_EQ(action->draft.price_scaled, 1050);
  EXPECT_EQ(t.finished->finish, ChatFinish::tool_called);
  EXPECT_TRUE(t.state_changed_after);
  const auto stored = messages();
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[1].display_content, "已生成待用户确认的仓位草稿。");
  // The draft is stored with the message as well as broadcast, beside a fixed text that stands in
  // for an answer.
  EXPECT_TRUE(stored[1].position_action.has_value());
  // The stored duration and the one in the event must be the same number, so the time is measured
  // once and used for both.
  EXPECT_EQ(static_cast<uint64_t>(*stored[1].thinking_ms), t.finished->elapsed_ms);
}

TEST_F(ChatTurnTest, StorageFailureFailsTheTurnAndWithholdsTheDraft) {
  gateway.push_chat(tool_call_answer({R"({"symbol":{"exchange":"SH","code":"600000"},"action":"open"})"}));
  // SQLite then refuses writes on this connection but still allows reads. The turn can build its
  // context and get its answer, and fails at the point of storing.
  ASSERT_TRUE(lock_state(*runtime)->app_db.execute_batch("PRAGMA query_only = ON").has_value());
  const TurnEvents t = start_and_wait(start_account_review(runtime));
  ASSERT_TRUE(t.finished);
  EXPECT_EQ(t.finished->finish, ChatFinish::failed);
  ASSERT_TRUE(t.finished->error.has_value());
  EXPECT_EQ(t.finished->error->code, "storage_error");
  // A draft that could not be stored must not be offered for confirmation, although the gateway's
  // reply was good.
  for (const auto& e : t.events) EXPECT_FALSE(std::holds_alternative<PositionActionEvent>(e));
  // The running entry goes even when storing fails; if it stayed, later account reviews for that
  // day would be refused as busy.
  EXPECT_TRUE(lock_state(*runtime)->running_chats.empty());
  ASSERT_TRUE(lock_state(*runtime)->app_db.execute_batch("PRAGMA query_only = OFF").has_value());
  // Nothing of the pair was kept. Writes are switched back on first, so the database is left as
  // the fixture made it.
  EXPECT_TRUE(messages().empty());
}

TEST_F(ChatTurnTest, MonitorReviewsAndProjectionsStoreByOutcome) {
  const Symbol a = sym("600000.SH");
  // Reads the table again at each call, so each count below is the current one.
  auto reviews = [&] {
    auto guard = lock_state(*runtime);
    return store::load_monitor_reviews(guard->app_db, a, -1).value();
  };
  // Completed with content: stored, follow-ups dropped.
  gateway.push_chat(text_answer({"结构仍在。", "<strovant_followups>\n- 问题\n</strovant_followups>"}));
  // The trigger text is blank and is treated like a missing one: the default title is stored in
  // its place.
  TurnEvents t = start_and_wait(start_monitor_review(runtime, a, std::nullopt, std::string("  ")));
  ASSERT_TRUE(t.finished);
  ASSERT_EQ(reviews().size(), 1u);
  EXPECT_EQ(reviews()[0].content, "结构仍在。");
  EXPECT_EQ(reviews()[0].trigger_summary, "盯盘结构复核");
  EXPECT_FALSE(reviews()[0].automatic);
  // Only a follow-ups block: nothing. Failed: nothing.
  gateway.push_chat(text_answer({"<strovant_followups>\n- 问题\n</strovant_followups>"}));
  // The turn does finish, but nothing is left once the follow-ups block is cut out, so there is no
  // review to store.
  ASSERT_TRUE(start_and_wait(start_monitor_review(runtime, a, std::nullopt, std::nullopt)).finished);
  // This stream ends without its completion event, which makes the turn fail after some text had
  // arrived.
  gateway.push_chat(stream_script({sse_data(content_chunk_json("半"))}));
  ASSERT_TRUE(start_and_wait(start_monitor_review(runtime, a, std::nullopt, std::nullopt)).finished);
  // Still the one review from the first turn; the two after it added none.
  EXPECT_EQ(reviews().size(), 1u);
  EXPECT_TRUE(messages(a).empty());  // no chat messages for reviews

  // A projection: completed is stored with anchor 1 and no range (no quote, no bars).
  gateway.push_chat(text_answer({"推演正文"}));
  t = start_and_wait(start_trend_projection(runtime, a, Period::min30));
  ASSERT_TRUE(t.finished);
  auto stored = trend_projection(*runtime, a, Period::min30).value();
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->content, "推演正文");
  EXPECT_EQ(stored->anchor_price_scaled, 1);
  EXPECT_EQ(stored->finish, protocol::ChatFinish::completed);
  // A failed or stopped one leaves the stored projection as it was.
  gateway.push_chat(stream_script({sse_data(content_chunk_json("新的"))}));
  ASSERT_TRUE(start_and_wait(start_trend_projection(runtime, a, Period::min30)).finished);
  // The turn had received new text before it failed, and the earlier completed projection must
  // survive that.
  EXPECT_EQ(trend_projection(*runtime, a, Period::min30).value()->content, "推演正文");
}

TEST_F(ChatTurnTest, TurnsAreServedInArrivalOrder) {
  // Keeps the first turn from going ahead until the other two have lined up behind it.
  auto held = runtime->ai_call_lock.lock();
  gateway.set_chat(text_answer({"答"}));
  std::vector<std::string> ids;
  ids.push_back(start_account_review(runtime).value());
  // Waits up to 250 ms for the first turn to reach the queue. Turns run on their own, so without
  // this the next one could get there first.
  for (int i = 0; i < 50 && runtime->ai_call_lock.queued() < 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  for (const char* code : {"600000.SH", "000001.SZ"}) {
    ids.push_back(start_stock_chat(runtime, sym(code), kTradeDate, code).value());
    // Goes on once the queue is as long as the list of started turns, or after about a second, so
    // the order of the starts is also the order of the queue.
    for (int i = 0; i < 200 && runtime->ai_call_lock.queued() < ids.size(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  held.release();
  for (const auto& id : ids) ASSERT_TRUE(wait_turn(*receiver_, id).finished);
  const auto requests = gateway.requests();
  ASSERT_EQ(requests.size(), 3u);
  for (std::size_t i = 0; i < ids.size(); ++i) {
    // Each body carries the request id of its turn, so request i must contain the id of the turn
    // started as number i.
    EXPECT_NE(requests[i].body.find(ids[i]), std::string::npos) << i;
  }
}

TEST_F(ChatTurnTest, StockQuestionWaitsForBothRefreshesAndIgnoresTheirFailures) {
  // The daily bars fail for the stock and for its index alike, and the turn must still answer with
  // whatever it has.
  vendor.set_fault(VendorEndpoint::daily_kline, VendorFault{.status = 500});
  gateway.set_chat(text_answer({"答"}));
  const Symbol a = sym("300750.SZ");
  const TurnEvents t = start_and_wait(start_stock_chat(runtime, a, kTradeDate, "怎么看？"));
  ASSERT_TRUE(t.finished);
  EXPECT_EQ(t.finished->finish, ChatFinish::completed);
  bool stock_asked = false;
  bool benchmark_asked = false;
  // The order of the vendor's requests is not fixed, so the whole list is searched for the stock
  // and for the index sz399006 it is measured against.
  for (const auto& r : vendor.requests()) {
    stock_asked = stock_asked || r.target.find("sz300750") != std::string::npos;
    benchmark_asked = benchmark_asked || r.target.find("sz399006") != std::string::npos;
  }
  EXPECT_TRUE(stock_asked);
  EXPECT_TRUE(benchmark_asked);
  const auto stored = messages(a);
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0].display_content, "怎么看？");
  // The wire text starts with the question, followed by a blank line and the added context; the
  // display text is the question alone.
  EXPECT_TRUE(stored[0].wire_content.starts_with("怎么看？\n\n"));
  EXPECT_TRUE(stored[0].fact_signature.has_value());
}

TEST_F(ChatTurnTest, StopDuringTheHistoryRefreshEndsTheTurnAtOnce) {
  // Both kinds of bars hang, so the refresh cannot end by itself and the turn is still in it when
  // the stop comes.
  vendor.set_fault(VendorEndpoint::daily_kline, VendorFault{.stall = true});
  vendor.set_fault(VendorEndpoint::minute_kline, VendorFault{.stall = true});
  auto id = start_stock_chat(runtime, sym("600000.SH"), kTradeDate, "问");
  ASSERT_TRUE(id.has_value());
  // One hanging request is proof enough that the refresh has begun.
  ASSERT_TRUE(vendor.wait_for_stalled(1, std::chrono::seconds(10)));
  EXPECT_TRUE(stop_ai_chat(*runtime, *id));
  const TurnEvents t = wait_turn(*receiver_, *id);
  ASSERT_TRUE(t.finished);
  EXPECT_EQ(t.finished->finish, ChatFinish::stopped);
  EXPECT_EQ(gateway.request_count(), 0u);
  const auto stored = messages(sym("600000.SH"));
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0].wire_content, "");  // stopped before the context was built
  // Lets the vendor's hanging replies go, now that the checks are over.
  vendor.release();
}

TEST_F(ChatTurnTest, EntryWatchDraftIsKeptOnlyForAStockNotHeld) {
  const std::string block = std::string(protocol::kEntryWatchOpenTag) +
                            R"({"primary_period":"1d","primary_signal":"2B","invalidation_price":"9.00","entry_reason":"日线二买"})" +
                            std::string(protocol::kEntryWatchCloseTag);
  const Symbol free = sym("600000.SH");
  const Symbol held = sym("000001.SZ");
  {
    auto guard = lock_state(*runtime);
    // A buy of 100 shares at 1000 hundredths, that is 10.00, makes the second stock a held one.
    ASSERT_TRUE(store::book_fill(guard->app_db, guard->market_db,
                                 store::FillRecord{.symbol = held, .trade_date = kTradeDate, .side = store::Side::buy,
                                                   .shares = 100, .price_scaled = 1000, .created_at = at(10, 0)},
                                 std::nullopt, std::nullopt));
  }
  for (const Symbol& s : {free, held}) {
    // Both stocks get the same answer, so whether the draft is kept depends on the holding alone.
    // The block comes in a piece of its own, between two line breaks.
    gateway.push_chat(text_answer({"分析。\n", block, "\n结尾"}));
    ASSERT_TRUE(start_and_wait(start_stock_chat(runtime, s, kTradeDate, "能买吗")).finished);
    const auto stored = messages(s);
    ASSERT_EQ(stored.size(), 2u);
    // Cutting the block also takes one of the two line breaks around it, so no blank line is left
    // behind. The block is cut for the held stock too.
    EXPECT_EQ(stored[1].display_content, "分析。\n结尾");
    EXPECT_EQ(stored[1].entry_watch.has_value(), s == free) << protocol::symbol_to_string(s);
  }
  // An event review strips the block and never keeps a draft.
  const int64_t event = add_structure_event(free, "ew", at(11, 0));
  gateway.push_chat(text_answer({"点评。", block}));
  ASSERT_TRUE(start_and_wait(review_stock_event(runtime, free, kTradeDate, event)).finished);
  const auto stored = messages(free);
  // The question's pair comes first and the review's pair after it, hence indexes 2 and 3 below.
  ASSERT_EQ(stored.size(), 4u);
  EXPECT_EQ(stored[2].display_content, "Pellion点评");
  EXPECT_EQ(stored[3].display_content, "点评。");
  EXPECT_FALSE(stored[3].entry_watch.has_value());
}

TEST_F(ChatTurnTest, AutomaticReviewRunsOnceAndNotBesideAConversation) {
  const Symbol a = sym("600000.SH");
  {
    auto guard = lock_state(*runtime);
    ASSERT_TRUE(store::set_observed(guard->app_db, a, true).has_value());
  }
  const int64_t event = add_structure_event(a, "auto-k", at(10, 0));
  // Beside a running conversation on that stock and day nothing is started.
  register_running(ChatScope::stock(a, kTradeDate), std::nullopt, "conversation");
  spawn_auto_review(runtime, a, kTradeDate, event, "30m 二买");
  // A start that must not happen cannot be waited for, so the test gives it 100 ms to show up.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  clear_running();
  EXPECT_EQ(gateway.request_count(), 0u);

  gateway.set_chat(text_answer({"自动点评"}));
  // The same event as before: the attempt refused beside the conversation made no claim, so the
  // review can still run.
  spawn_auto_review(runtime, a, kTradeDate, event, "30m 二买");
  ASSERT_TRUE(gateway.wait_for_requests(1, std::chrono::seconds(20)));
  auto reviews = [&] { return monitor_reviews(a); };
  // The gateway sees the request before the turn has stored its result, so the review is waited
  // for separately.
  wait_for_a_review(a);
  ASSERT_EQ(reviews().size(), 1u);
  EXPECT_TRUE(reviews()[0].automatic);
  EXPECT_EQ(reviews()[0].event_id, event);
  EXPECT_EQ(reviews()[0].content, "自动点评");
  // The event is claimed: a second hand-off stores nothing more.
  spawn_auto_review(runtime, a, kTradeDate, event, "30m 二买");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(gateway.request_count(), 1u);
}

// The system clocks, whose monotonic reading fails once when armed: a fault inside a running turn.
class FailingClock final : public runtime::Clock {
 public:
  base::DateTime wall_now() const override { return real_.wall_now(); }
  runtime::Instant mono_now() const override {
    // The exchange disarms the clock in the same step that reads the flag, so one reading throws
    // and the next works again, even with readers on several threads.
    if (armed.exchange(false)) throw std::runtime_error("clock unavailable");
    return real_.mono_now();
  }
  void attach(runtime::Waker* waker) override { real_.attach(waker); }
  void detach(runtime::Waker* waker) override { real_.detach(waker); }
  void block(runtime::Waker& waker, std::optional<runtime::Instant> deadline) override { real_.block(waker, deadline); }

  // Atomic because the test thread sets it while the running turn reads it, and mutable because
  // the reading method is const.
  mutable std::atomic<bool> armed{false};

 private:
  runtime::RealClock real_;
};

TEST_F(ChatTurnTest, AnAutomaticReviewThatFailsUnexpectedlyFreesItsStockAndDay) {
  auto clock = std::make_shared<FailingClock>();
  // The fixture's receiver belongs to the runtime about to be replaced, so it is dropped first.
  // The new runtime gets a local receiver below.
  receiver_.reset();
  runtime = make_runtime(gateway.base_url(), std::string(testing::kDeviceId), clock);
  auto events = runtime->events.subscribe();
  const Symbol a = sym("600000.SH");
  {
    auto guard = lock_state(*runtime);
    ASSERT_TRUE(store::set_observed(guard->app_db, a, true).has_value());
  }
  const int64_t first = add_structure_event(a, "auto-1", at(10, 0));
  GatewayScript held = stream_script({sse_data(content_chunk_json("点"))});
  // Holds the turn in the middle of its stream, so the fault can be armed when it is known to be
  // running and past admission.
  held.stall = true;
  gateway.push_chat(held);
  spawn_auto_review(runtime, a, kTradeDate, first, "30m 二买");
  ASSERT_TRUE(gateway.wait_for_stalled(1, std::chrono::seconds(20)));
  std::string request_id;
  {
    auto guard = lock_state(*runtime);
    ASSERT_EQ(guard->running_chats.size(), 1u);
    // The automatic start hands back no id. The table has just this one entry, and its key is the
    // id to wait for.
    request_id = guard->running_chats.begin()->first;
  }
  // Armed before the stream is let go, so the fault is in place when the turn carries on.
  clock->armed = true;
  gateway.release();

  const TurnEvents failed = wait_turn(events, request_id);
  ASSERT_TRUE(failed.finished);
  EXPECT_EQ(failed.finished->finish, ChatFinish::failed);
  ASSERT_TRUE(failed.finished->error);
  // The exception's own text becomes the message, under a code for unexpected failures. The turn
  // ends with a normal finish event instead of vanishing.
  EXPECT_EQ(*failed.finished->error, (IpcError{"task_failed", "clock unavailable"}));
  EXPECT_TRUE(failed.state_changed_after);
  // The entry must be removed on this path too; a leftover would keep the stock and day busy for
  // later conversations and reviews.
  EXPECT_TRUE(lock_state(*runtime)->running_chats.empty());

  // The stock and day are free: a conversation is admitted and a later alert's review runs.
  auto turn = prepare(ChatScope::stock(a, kTradeDate), StockQuestion{"还在吗"});
  EXPECT_EQ(code_of(turn), "ok");
  gateway.set_chat(text_answer({"自动点评"}));
  const int64_t second = add_structure_event(a, "auto-2", at(10, 5));
  spawn_auto_review(runtime, a, kTradeDate, second, "30m 二买");
  // The count includes the request of the failed turn, so the second one belongs to the new
  // review.
  ASSERT_TRUE(gateway.wait_for_requests(2, std::chrono::seconds(20)));
  auto reviews = [&] { return monitor_reviews(a); };
  wait_for_a_review(a);
  // Just the second event's review is there; the failed turn stored none, although a piece of text
  // had reached it.
  ASSERT_EQ(reviews().size(), 1u);
  EXPECT_EQ(reviews()[0].event_id, second);
}

}  // namespace
}  // namespace strovant::agent
