/*
 * Tests the AI draft of a position thesis from the request to the decoded answer, with a fake
 * vendor for market data and a fake gateway for the AI reply. A draft call refuses an index at
 * once, then refreshes the market, checks the holding, sends a prompt built from the holding's
 * card, and decodes the reply. The request counts of the two fakes show how far a refused call
 * got. Tests that reach the gateway must first book a holding and queue a reply.
 */
#include "agent/assistant/thesis_draft.hpp"

#include <gtest/gtest.h>

#include "assistant_fixture.hpp"
#include "base/json_write.hpp"
#include "store/fills.hpp"

namespace strovant::agent {
namespace {

using namespace strovant::testing;
using protocol::Period;
using protocol::Purpose;
using protocol::Symbol;
using testing::ChatFixture;
using testing::kDeviceId;

Symbol sym(std::string_view text) { return protocol::parse_symbol(text).value(); }

// The reply has a `model` beside the draft and no `stop_price`, so it shows both an extra field
// being dropped and an absent optional one being answered as null.
constexpr std::string_view kDraftReply =
    R"({"model":"m","draft":{"purpose":"swing_t","entry_reason":"中枢上沿突破","target_condition":"前高","entry_period":"30m",)"
    R"("invalid_condition":"跌回中枢","target_price":"11.20"}})";

class ThesisDraftTest : public ChatFixture {
 protected:
  // The base fixture is set up first, since the vendor is filled afterwards. Its clock is set to
  // 15:30 on the trade date, after the 15:00 close.
  void SetUp() override {
    ChatFixture::SetUp();
    load_demo_market(vendor, kTradeDate);
    vendor.set_clock(base::DateTime::from_hms(kTradeDate, 15, 30, 0).value());
  }

  // Books a buy of 100 shares so that the symbol counts as held. The state lock is let go on
  // return, before the test asks for a draft. A failed `ASSERT_TRUE` in here leaves only this
  // helper, and the calling test runs on.
  void hold(const Symbol& symbol, int64_t price_scaled) {
    auto guard = lock_state(*runtime);
    auto booked = store::book_fill(
        guard->app_db, guard->market_db,
        store::FillRecord{.symbol = symbol, .trade_date = kTradeDate, .side = store::Side::buy, .shares = 100,
                          .price_scaled = price_scaled,
                          .created_at = base::DateTime::from_hms(kTradeDate, 10, 0, 0).value()},
        std::nullopt, std::nullopt);
    ASSERT_TRUE(booked) << agent_error_display(AgentError(booked.error()));
  }

  AgentResult<DraftPositionThesisResponse> draft(const Symbol& symbol, std::optional<Period> period = std::nullopt,
                                                 std::optional<Purpose> purpose = std::nullopt) {
    return ai_draft_position_thesis(*runtime, symbol, period, purpose);
  }
};

// The chosen period and purpose go before the card, joined by a full-width comma when both are
// given, and are followed by one fixed instruction. With neither chosen there is no intent line
// and no instruction, only the card.
TEST(ThesisPromptText, IntentLinesLeadTheCard) {
  const std::string_view tail =
      "（请严格围绕该级别与用途起草，不要擅自改动级别与用途；若当前结构尚未支持该意图，请在开仓依据中直白提示风险）。\n\n"
      "# 卡片\n";
  struct Case {
    std::optional<Period> period;
    std::optional<Purpose> purpose;
    std::string prompt;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, "# 卡片\n"},
      {Period::min30, std::nullopt, "用户选定意图：操作级别 30m" + std::string(tail)},
      {Period::day, Purpose::swing_t, "用户选定意图：操作级别 1d，持仓用途 波段做T" + std::string(tail)},
      {std::nullopt, Purpose::main_trend, "用户选定意图：持仓用途 主升波段" + std::string(tail)},
  };
  for (const auto& c : cases) EXPECT_EQ(thesis_prompt_text(c.period, c.purpose, "# 卡片\n"), c.prompt);
}

TEST_F(ThesisDraftTest, ACoreIndexIsRefusedBeforeAnythingIsFetched) {
  auto result = draft(sym("000300.SH"));
  ASSERT_FALSE(result);
  EXPECT_EQ(to_ipc_error(result.error()), (IpcError{"invalid_symbol", "指数不支持持仓计划"}));
  // Both counts are zero, so the index check comes before the refresh as well as before the AI
  // call.
  EXPECT_EQ(vendor.request_count(), 0u);
  EXPECT_EQ(gateway.request_count(), 0u);
}

TEST_F(ThesisDraftTest, ASecurityNotHeldIsRefusedAfterTheRefresh) {
  auto result = draft(sym("600000.SH"), Period::day);
  ASSERT_FALSE(result);
  EXPECT_EQ(to_ipc_error(result.error()), (IpcError{"holding_not_found", "当前未持有该标的"}));
  // The vendor was asked but the gateway was not: the holding is checked between the two, so no AI
  // call is spent on a security that is not held.
  EXPECT_GT(vendor.request_count(), 0u);
  EXPECT_EQ(gateway.request_count(), 0u);
}

TEST_F(ThesisDraftTest, TheDraftOfAHoldingComesBackAsTheGatewayWroteIt) {
  const Symbol fund = sym("510300.SH");
  hold(fund, 3550);
  // Queued before the call, because the draft request is answered from what was pushed for this
  // path.
  gateway.push_reply(kGatewayDraftThesisPath, whole_reply(200, std::string(kDraftReply)));
  auto result = draft(fund, Period::day, Purpose::main_trend);
  ASSERT_TRUE(result) << agent_error_display(result.error());
  // Period and purpose differ from the choice: answered as they came; the missing stop is null.
  EXPECT_EQ(base::to_json(*result),
            R"({"draft":{"entry_period":"30m","entry_reason":"中枢上沿突破","purpose":"swing_t","target_condition":"前高",)"
            R"("invalid_condition":"跌回中枢","stop_price":null,"target_price":"11.20"}})");

  // The body: the identifiers and the prompt made from the card as it stands now.
  auto card = holding_thesis_context(*runtime, fund);
  // The card is built again after the draft and has to come out the same as the one that was sent,
  // as the body is compared with it exactly.
  ASSERT_TRUE(card) << agent_error_display(card.error());
  EXPECT_NE(card->find("510300"), std::string::npos);
  const auto requests = gateway.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, kGatewayDraftThesisPath);
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  const std::string& body = requests[0].body;
  // Ends just where the value of `request_id` begins, so everything before that value is compared
  // literally.
  const std::string head = R"({"device_id":")" + std::string(kDeviceId) + R"(","request_id":")";
  ASSERT_TRUE(body.starts_with(head)) << body;
  std::string fact_card;
  // Writes the surrounding quotes as well as the escapes, so the result is placed into the
  // expected body without any of its own.
  base::append_json_string(fact_card, thesis_prompt_text(Period::day, Purpose::main_trend, *card));
  // Skips the 32 characters of the request id, which the test does not know in advance. The rest
  // must match up to the closing brace, so a further field after `fact_card` would fail here.
  EXPECT_EQ(body.substr(head.size() + 32), R"(","fact_card":)" + fact_card + "}");
}

TEST_F(ThesisDraftTest, ADraftOfTheWrongShapeIsANetworkError) {
  const Symbol stock = sym("600000.SH");
  hold(stock, 720);
  // In order: `entry_period` under a wrong key, a stop price given as a number and not as a
  // string, a null draft, and no draft at all. Each comes with status 200, so it is the decoding
  // that must turn them into the network error.
  const char* replies[] = {
      R"({"draft":{"purpose":"swing_t","entry_reason":"a","target_condition":"b","entryPeriod":"30m","invalid_condition":"c"}})",
      R"({"draft":{"purpose":"swing_t","entry_reason":"a","target_condition":"b","entry_period":"30m","invalid_condition":"c","stop_price":10.5}})",
      R"({"draft":null})",
      R"({"thesis":{}})",
  };
  for (const char* reply : replies) {
    gateway.push_reply(kGatewayDraftThesisPath, whole_reply(200, reply));
    auto result = draft(stock);
    ASSERT_FALSE(result) << reply;
    EXPECT_EQ(to_ipc_error(result.error()), (IpcError{"network_error", "network request failed"})) << reply;
  }
  // Without a chosen period or purpose the prompt is the card alone.
  auto card = holding_thesis_context(*runtime, stock);
  ASSERT_TRUE(card);
  std::string fact_card;
  base::append_json_string(fact_card, *card);
  // The last request still shows its prompt although its reply was refused, since the body was
  // sent before the reply was decoded.
  EXPECT_TRUE(gateway.requests().back().body.ends_with(R"(","fact_card":)" + fact_card + "}"));
}

}  // namespace
}  // namespace strovant::agent
