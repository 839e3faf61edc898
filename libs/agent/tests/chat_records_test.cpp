/*
 * Checks the plain records behind a chat turn: when two scopes are equal, how scopes, phases and
 * finishes are written as JSON, and how a stop travels. The sending end sits in the running entry
 * and the receiving end in the turn, so taking the sender out of the entry settles who may stop
 * it.
 */
#include "agent/assistant/chat_records.hpp"

#include <gtest/gtest.h>

#include "base/json_write.hpp"

namespace strovant::agent {
namespace {

// Dereferences the parse result unchecked, so it is for valid literal dates.
base::Date day(std::string_view text) { return *base::Date::parse(text); }

TEST(ChatScope, SameOnlyForOneTargetOnOneDateAndWrittenTaggedByKind) {
  const auto pufa = protocol::parse_symbol("600000.SH").value();
  const auto pingan = protocol::parse_symbol("000001.SZ").value();
  const auto stock = ChatScope::stock(pufa, day("2024-03-05"));
  EXPECT_EQ(stock, ChatScope::stock(pufa, day("2024-03-05")));
  EXPECT_NE(stock, ChatScope::stock(pufa, day("2024-03-06")));
  EXPECT_NE(stock, ChatScope::stock(pingan, day("2024-03-05")));
  EXPECT_NE(stock, ChatScope::account(day("2024-03-05")));
  EXPECT_EQ(ChatScope::account(day("2024-03-05")), ChatScope::account(day("2024-03-05")));

  EXPECT_EQ(base::to_json(stock),
            R"({"kind":"stock","symbol":{"exchange":"SH","code":"600000"},"trade_date":"2024-03-05"})");
  EXPECT_EQ(base::to_json(ChatScope::account(day("2024-03-05"))), R"({"kind":"account","trade_date":"2024-03-05"})");
  EXPECT_EQ(base::to_json(ChatPhase::answering), R"("answering")");
  EXPECT_EQ(base::to_json(ChatFinish::tool_called), R"("tool_called")");
}

TEST(RunningChat, StopSignalIsTakenOnceAndReachesTheTurnOnly) {
  auto [sender, receiver] = ChatStop::channel();
  RunningChat running{ChatScope::account(day("2024-03-05")), std::nullopt, std::move(sender)};
  ChatTurn turn{AccountReview{}, "00", running.scope, {}, {}, std::move(receiver)};

  // The first stop takes the sending end; a second finds nothing to send.
  auto taken = std::exchange(running.cancel, std::nullopt);
  ASSERT_TRUE(taken);
  // The exchange puts nullopt back. Moving the optional alone would leave it holding a moved-from
  // sender, and a second stop would look possible.
  EXPECT_FALSE(running.cancel.has_value());
  EXPECT_TRUE(std::move(*taken).send({}));
  EXPECT_TRUE(turn.cancel.try_recv().has_value());
}

}  // namespace
}  // namespace strovant::agent
