/*
 * Pins the exact JSON text that agent events become for the page, and which of those events make
 * the tray refresh.
 */
#include "shell/ui_events.hpp"

#include <gtest/gtest.h>

namespace strovant::shell {
namespace {

// Both constants are dereferenced without a check, so their literals must stay valid for the
// parsers.
const protocol::Symbol kSh600000 = *protocol::new_symbol(protocol::Exchange::SH, "600000");
const base::Date kDay = *base::Date::parse("2026-03-02");

// Whole strings are compared, so a renamed, reordered or dropped key fails, as does added white
// space.
TEST(AiStreamEvent, CompactJsonWithEveryKeyInOrder) {
  EXPECT_EQ(ai_stream_json(agent::ThinkingEvent{"ab", agent::ChatScope::stock(kSh600000, kDay), "Pellion点评",
                                                agent::ChatPhase::answering, 1200}),
            R"({"kind":"thinking","request_id":"ab","scope":{"kind":"stock","symbol":{"exchange":"SH","code":"600000"},)"
            R"("trade_date":"2026-03-02"},"prompt":"Pellion点评","phase":"answering","elapsed_ms":1200})");
  // The account scope has no symbol key at all, unlike an unset error or price, which is written
  // as null.
  EXPECT_EQ(ai_stream_json(agent::ThinkingEvent{"ab", agent::ChatScope::account(kDay), "p", agent::ChatPhase::context,
                                                0}),
            R"({"kind":"thinking","request_id":"ab","scope":{"kind":"account","trade_date":"2026-03-02"},)"
            R"("prompt":"p","phase":"context","elapsed_ms":0})");
  // The largest 64-bit unsigned value must come out digit for digit; passing it through a double
  // would round it.
  EXPECT_EQ(ai_stream_json(agent::FinishedEvent{"ab", agent::ChatFinish::completed, 18446744073709551615u, {}}),
            R"({"kind":"finished","request_id":"ab","finish":"completed","elapsed_ms":18446744073709551615,"error":null})");
  EXPECT_EQ(ai_stream_json(agent::FinishedEvent{"ab", agent::ChatFinish::failed, 5,
                                                agent::IpcError{"gateway_error", "网关返回 HTTP 502 Bad Gateway"}}),
            R"({"kind":"finished","request_id":"ab","finish":"failed","elapsed_ms":5,)"
            R"("error":{"code":"gateway_error","message":"网关返回 HTTP 502 Bad Gateway"}})");
  // Both prices stay unset here, to show that their keys are kept with null.
  protocol::PositionActionDraft draft;
  draft.symbol = kSh600000;
  draft.action = protocol::PositionActionKind::reduce;
  draft.shares = 100;
  EXPECT_EQ(ai_stream_json(agent::PositionActionEvent{"ab", draft}),
            R"({"kind":"position_action","request_id":"ab","draft":{"symbol":{"exchange":"SH","code":"600000"},)"
            R"("action":"reduce","shares":100,"price_scaled":null,"stop_price_scaled":null}})");
}

TEST(AiStreamEvent, TheTrayRefreshesForMarketAndPersonalOnly) {
  EXPECT_TRUE(tray_refreshes_for(agent::StateChangedEvent{agent::StateDomain::market}));
  EXPECT_TRUE(tray_refreshes_for(agent::StateChangedEvent{agent::StateDomain::personal}));
  // A state change alone is not enough: its domain decides, and events of another type, such as a
  // text delta, answer false.
  EXPECT_FALSE(tray_refreshes_for(agent::StateChangedEvent{agent::StateDomain::chat}));
  EXPECT_FALSE(tray_refreshes_for(agent::TextDeltaEvent{"a", "b"}));
}

}  // namespace
}  // namespace strovant::shell
