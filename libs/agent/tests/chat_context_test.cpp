/*
 * Pins down the text and metadata that build_chat_context produces for account reviews, stock
 * questions and event reviews, mostly by comparing exact strings. The fixture tests write events,
 * fills and earlier messages into fresh databases, then build a turn directly without running it
 * through the gateway. A thread of several turns is imitated by storing each built message with a
 * canned answer before building the next. The last two tests check the title and summary functions
 * on plain values, with no fixture.
 */
#include "agent/assistant/chat_context.hpp"

#include <gtest/gtest.h>

#include "assistant_fixture.hpp"
#include "chan/fact_card.hpp"
#include "store/fills.hpp"
#include "store/stream_events.hpp"

namespace strovant::agent {
namespace {

using protocol::Period;
using protocol::Symbol;
using testing::ChatFixture;

Symbol sym(std::string_view text) { return protocol::parse_symbol(text).value(); }

// Helpers that touch the database take the state lock themselves and release it on return. Tests
// keep their own guards in inner blocks that end before the next helper or build call.
class ChatContextTest : public ChatFixture {
 protected:
  base::DateTime at(int h, int m, int s = 0) { return base::DateTime::from_hms(kTradeDate, h, m, s).value(); }

  ChatTurn turn(ChatScope scope, ChatRequestKind kind) {
    // The sending half is destroyed when this function returns, so a test has no means of stopping
    // the turn later.
    auto [sender, receiver] = ChatStop::channel();
    // The fixed 15:40 start is what the user message's created_at is checked against. All turns
    // share one request id.
    return ChatTurn{.kind = std::move(kind), .request_id = std::string(32, '0'), .scope = std::move(scope),
                    .started = runtime->clock->mono_now(), .started_at = at(15, 40), .cancel = std::move(receiver)};
  }

  AgentResult<ChatContextParts> build(const ChatTurn& t) { return build_chat_context(*runtime, t); }

  // Stores the turn's user message (and an answer) as the finish would.
  void store_turn(const ChatTurn& t, const store::NewChatMessage& user) {
    const store::NewChatMessage answer{.role = store::ChatMessageRole::assistant, .display_content = "答",
                                       .wire_content = "答", .created_at = at(15, 41)};
    const std::array messages = {user, answer};
    auto guard = lock_state(*runtime);
    // A failed ASSERT returns from this helper only; the calling test carries on.
    ASSERT_TRUE(store::append_chat_messages(guard->app_db, t.scope.symbol, t.scope.trade_date, messages));
  }

  // Returns the id of the new stream entry, which tests use as the expected event cursor and as
  // the id to review.
  int64_t add_event(const Symbol& symbol, base::DateTime when, const store::DailyStreamEventKind& event) {
    auto guard = lock_state(*runtime);
    return store::append_stream_event(guard->app_db, symbol, kTradeDate, when, event).value();
  }
  // Period, kind and anchor are fixed, so reviews of these events read "30m 类二买" whatever the
  // summary says. The key matters too, as it appears in the fact signature.
  store::StructureEvent structure(std::string key, base::DateTime when, std::string summary) {
    return store::StructureEvent{.period = Period::min30,
                                 .signal = protocol::ActiveSignal{.signal_key = std::move(key),
                                                                  .kind = protocol::SignalKind::l2b,
                                                                  .triggered_at = when,
                                                                  .anchor_price_scaled = 1000},
                                 .summary = std::move(summary)};
  }
};

// With nothing booked, the holdings section says so in words while the fills section is a bare
// heading.
TEST_F(ChatContextTest, AccountDocumentWithoutHoldingsOrFills) {
  auto parts = build(turn(ChatScope::account(kTradeDate), AccountReview{}));
  ASSERT_TRUE(parts.has_value());
  EXPECT_EQ(parts->user_message.display_content, "Pellion账户复盘");
  EXPECT_EQ(parts->user_message.wire_content,
            "[账户复盘] 2024-05-06\n\n# 账户当日快照\n## 账户概览\n"
            "持仓0只 · 持仓总市值0.00元 · 当日盈亏0.00元 · 持仓浮盈0.00元 · 已实现盈亏0.00元\n"
            "## 持仓与防守\n无持仓\n## 当日成交\n");
  // Account turns carry neither a signature nor a context; the stock thread test below relies on
  // both.
  EXPECT_FALSE(parts->user_message.fact_signature.has_value());
  EXPECT_FALSE(parts->user_message.context.has_value());
  EXPECT_EQ(parts->user_message.created_at, at(15, 40));
}

// The fill is booked but no quote is stored, so the document must show the position while leaving
// its valuation out.
TEST_F(ChatContextTest, AccountDocumentShowsAHoldingWithoutQuoteAndTheDaysFills) {
  const Symbol a = sym("600000.SH");
  {
    auto guard = lock_state(*runtime);
    auto booked = store::book_fill(guard->app_db, guard->market_db,
                                   store::FillRecord{.symbol = a, .trade_date = kTradeDate, .side = store::Side::buy,
                                                     .shares = 100, .price_scaled = 1000, .created_at = at(10, 0, 5)},
                                   std::nullopt, std::nullopt);
    ASSERT_TRUE(booked.has_value()) << agent_error_display(AgentError(booked.error()));
  }
  auto parts = build(turn(ChatScope::account(kTradeDate), AccountReview{}));
  ASSERT_TRUE(parts.has_value()) << agent_error_display(parts.error());
  // The scaled price 1000 prints as 10.00, and 100 shares of it make 1000.00. Sellable shares are
  // 0 because the buy is of the same day. The market value stays 0.00, with a line saying that
  // quotes are missing, and the code stands in for the name.
  EXPECT_EQ(parts->user_message.wire_content,
            "[账户复盘] 2024-05-06\n\n# 账户当日快照\n## 账户概览\n"
            "持仓1只 · 持仓总市值0.00元 · 当日盈亏0.00元 · 持仓浮盈0.00元 · 已实现盈亏0.00元\n"
            "部分持仓缺少行情估值\n"
            "## 持仓与防守\n"
            "- 600000.SH 600000.SH 持仓100股 可卖股数0 均价10.00 现价— 止损— 距防守—\n"
            "## 当日成交\n"
            "- 10:00:05 600000.SH 买入 100股 @10.00 成交额1000.00元\n");
}

// Three turns on one thread: the first gets the full card, the second only quote lines as nothing
// has changed, the third a full card again after a new signal.
TEST_F(ChatContextTest, StockThreadSendsTheFullCardThenQuoteLinesUntilTheSignatureChanges) {
  const Symbol a = sym("600000.SH");
  const ChatScope scope = ChatScope::stock(a, kTradeDate);
  const int64_t first = add_event(a, at(10, 0), structure("k1", at(10, 0), "30m 类二买确认"));
  {
    // A fill entry whose fill is gone (written past the foreign key): listed as nothing, cursor unmoved.
    auto guard = lock_state(*runtime);
    // SQLite would reject an entry that points to a fill that does not exist, so enforcement is
    // off for this single insert and back on afterwards.
    ASSERT_TRUE(guard->app_db.execute_batch("PRAGMA foreign_keys = OFF").has_value());
    ASSERT_TRUE(store::append_stream_event(guard->app_db, a, kTradeDate, at(10, 5), store::FillEventRef{.fill_id = 9999}));
    ASSERT_TRUE(guard->app_db.execute_batch("PRAGMA foreign_keys = ON").has_value());
  }
  // This is the last entry that yields a line, so its id is the cursor and the number in the
  // signature expected below.
  const int64_t invalidated = add_event(
      a, at(10, 10), protocol::SignalInvalidation{.signal_key = "k1", .invalidated_at = at(10, 10), .reason = "跌破买点锚点"});

  ChatTurn t1 = turn(scope, StockQuestion{" 现在能买吗？ "});
  auto p1 = build(t1);
  ASSERT_TRUE(p1.has_value()) << agent_error_display(p1.error());
  const std::string& w1 = p1->user_message.wire_content;
  // The question's leading and trailing spaces must reach the wire text untouched.
  EXPECT_TRUE(w1.starts_with(" 现在能买吗？ \n\n")) << w1;
  // Two lines for three stored entries: the one at 10:05 without a fill leaves no trace.
  EXPECT_TRUE(w1.ends_with("## 当日动态\n- 10:00:00 30m 类二买确认\n- 10:10:00 已失效 · 跌破买点锚点\n")) << w1;
  EXPECT_EQ(p1->user_message.fact_signature, "5m/-/+" + std::to_string(invalidated) + "@k1");
  ASSERT_TRUE(p1->user_message.context.has_value());
  EXPECT_EQ(p1->user_message.context->event_cursor, invalidated);
  EXPECT_EQ(p1->user_message.context->holding, std::nullopt);
  // Without this the next build would find no earlier messages, and so no signature to compare
  // with.
  store_turn(t1, p1->user_message);

  // Nothing new: only the quote lines; the cursor stays.
  ChatTurn t2 = turn(scope, StockQuestion{"再看看"});
  auto p2 = build(t2);
  ASSERT_TRUE(p2.has_value());
  // The user message and the canned answer written by store_turn.
  ASSERT_EQ(p2->prior_messages.size(), 2u);
  // Rebuilds the quote expected with no market data: the default instrument and the fixed exchange
  // time, with no prices set. The lock is released when the lambda returns, before the comparison.
  auto quote = [&] {
    auto guard = lock_state(*runtime);
    auto instrument = market::instrument_or_default(guard->market_db, a).value();
    return protocol::Quote{.instrument = instrument, .exchange_at = guard->market_clock.beijing_time};
  }();
  // The expected text comes from the same formatter, so this checks that the short form was chosen
  // and not how it is worded.
  EXPECT_EQ(p2->user_message.wire_content, "再看看\n\n" + chan::fact_card_quote_lines(quote, nullptr, nullptr));
  EXPECT_EQ(p2->user_message.context->event_cursor, invalidated);
  store_turn(t2, p2->user_message);

  // A new signal: the full card again, listing only what the thread has not been shown.
  const int64_t later = add_event(a, at(11, 0), structure("k2", at(11, 0), "30m 类二买确认 · 防守 10.00"));
  auto p3 = build(turn(scope, StockQuestion{"新信号？"}));
  ASSERT_TRUE(p3.has_value());
  const std::string& w3 = p3->user_message.wire_content;
  // Both earlier lines lie at or before the stored cursor and are not repeated.
  EXPECT_TRUE(w3.ends_with("## 当日动态\n- 11:00:00 30m 类二买确认 · 防守 10.00\n")) << w3;
  EXPECT_EQ(p3->user_message.context->event_cursor, later);
  EXPECT_NE(first, later);
}

// The opening line of a review is made from the event's period and kind, and not from its stored
// summary, which is why the summaries here are just "x" and "y".
TEST_F(ChatContextTest, EventReviewsNameTheirEventOrFail) {
  const Symbol a = sym("510300.SH");  // a fund: prices at scale 1000
  const ChatScope scope = ChatScope::stock(a, kTradeDate);
  const int64_t signal = add_event(a, at(10, 0), structure("k", at(10, 0), "x"));
  // The title should quote the line price, 3985 at scale 1000 as 3.985, and not the last price of
  // 3980.
  const int64_t defense = add_event(
      a, at(10, 30),
      store::DefenseEvent{.period = Period::day,
                          .alert = protocol::DefenseAlert{.signal_key = "d", .kind = protocol::DefenseAlertKind::stop_broken,
                                                          .triggered_at = at(10, 30), .line_price_scaled = 3985,
                                                          .last_price_scaled = 3980},
                          .summary = "y"});
  auto reviewed = build(turn(scope, EventReview{signal}));
  ASSERT_TRUE(reviewed.has_value());
  EXPECT_EQ(reviewed->user_message.display_content, "Pellion点评");
  EXPECT_TRUE(reviewed->user_message.wire_content.starts_with("[事件点评] 30m 类二买\n\n"));
  auto defended = build(turn(scope, EventReview{defense}));
  ASSERT_TRUE(defended.has_value());
  EXPECT_TRUE(defended->user_message.wire_content.starts_with("[事件点评] 1d 跌破止损位 3.985\n\n"));

  // Only two events exist in this fresh database, so an id 100 past the second one matches
  // nothing.
  auto missing = build(turn(scope, EventReview{defense + 100}));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(to_ipc_error(missing.error()), (IpcError{"review_unavailable", "未找到点评事件"}));
  // A monitor review of a missing event keeps its own title.
  auto monitor = build(turn(scope, MonitorReview{.event_id = defense + 100, .trigger_summary = "盯盘"}));
  ASSERT_TRUE(monitor.has_value());
  EXPECT_TRUE(monitor->user_message.wire_content.starts_with("[事件点评] 盯盘\n\n"));
  EXPECT_TRUE(monitor->prior_messages.empty());
}

TEST_F(ChatContextTest, PastDateWithoutDailyBarIsRefused) {
  // The day before the trade date has no bar in the fresh market database, so the build must fail
  // instead of answering without data.
  auto parts = build(turn(ChatScope::stock(sym("600000.SH"), kTradeDate.pred().value()), StockQuestion{"昨天？"}));
  ASSERT_FALSE(parts.has_value());
  EXPECT_EQ(to_ipc_error(parts.error()), (IpcError{"history_unavailable", "所选交易日缺少本地历史行情"}));
}

// Covers signals, defense alerts and the entries that have no summary text.
TEST(AlertSummaryTextTest, NamesThePeriodTheClassAndTheLinePrice) {
  const auto t = base::DateTime::from_hms(base::Date::from_ymd(2024, 5, 6).value(), 10, 0, 0).value();
  auto structure = [&](protocol::SignalKind kind) {
    return store::StructureEvent{.period = Period::min30,
                                 .signal = protocol::ActiveSignal{.signal_key = "k", .kind = kind, .triggered_at = t}};
  };
  auto defense = [&](protocol::DefenseAlertKind kind, int64_t line) {
    return store::DefenseEvent{.period = Period::day,
                               .alert = protocol::DefenseAlert{.signal_key = "k", .kind = kind, .triggered_at = t,
                                                               .line_price_scaled = line}};
  };
  struct Case {
    store::DailyStreamEventKind event;
    uint64_t scale;
    std::optional<std::string> text;
  };
  // The scale sets the number of decimals: 10050 reads 10.050 at 1000 and 100.50 at 100. Small and
  // negative values keep their leading zero and sign, 7 as 0.07 and -250 as -2.50. Invalidations
  // and fills give no text.
  const Case cases[] = {
      {structure(protocol::SignalKind::l2b), 100, "[事件点评] 30m 类二买"},
      {structure(protocol::SignalKind::s3), 100, "[事件点评] 30m 三卖"},
      {defense(protocol::DefenseAlertKind::target_reached, 10050), 1000, "[事件点评] 1d 到达目标价 10.050"},
      {defense(protocol::DefenseAlertKind::target_reached, 10050), 100, "[事件点评] 1d 到达目标价 100.50"},
      {defense(protocol::DefenseAlertKind::observation_reached, 7), 100, "[事件点评] 1d 入场机会到位 0.07"},
      {defense(protocol::DefenseAlertKind::watch_invalidated, -250), 100, "[事件点评] 1d 入场计划已破坏 -2.50"},
      {protocol::SignalInvalidation{.signal_key = "k", .invalidated_at = t, .reason = "r"}, 100, std::nullopt},
      {store::FillEventRef{.fill_id = 1}, 100, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(alert_summary_text(c.event, c.scale), c.text);
}

TEST(ChatTitleTest, EveryKindHasItsTitle) {
  auto [sender, receiver] = ChatStop::channel();
  // One turn is reused with its kind replaced, since the expected titles depend on nothing else in
  // it.
  ChatTurn t{.kind = TrendProjection{Period::min5}, .cancel = std::move(receiver)};
  EXPECT_EQ(chat_turn_title(t), "[走势推演] 5m");
  t.kind = MonitorReview{.trigger_summary = "盯盘结构复核"};
  EXPECT_EQ(chat_turn_title(t), "[事件点评] 盯盘结构复核");
  t.kind = StockQuestion{" 问 "};
  EXPECT_EQ(chat_turn_title(t), " 问 ");
  // The price scale follows from the symbol: 1234 for this fund reads 1.234, with three decimals.
  EXPECT_EQ(fill_action_text(sym("510300.SH"), store::FillRecord{.side = store::Side::sell, .shares = 200, .price_scaled = 1234}),
            "卖出 200股 @1.234");
}

}  // namespace
}  // namespace strovant::agent
