/*
 * Checks how a position tool call becomes a draft, from JSON arguments to scaled integer prices
 * and back through JSON. One test builds calls directly and varies only the symbol, shares and
 * price texts, so it pins rounding, blank handling and the order of refusals. The other begins
 * with JSON, pins the reader's messages, then sends one accepted call through conversion, writing
 * and reading.
 */
#include "protocol/position_action.hpp"

#include <gtest/gtest.h>

#include <string>

#include "base/json_read.hpp"
#include "base/json_write.hpp"

namespace strovant::protocol {
namespace {

// Folds success and refusal into one string, so a table row needs a single expected column. A
// draft can't be mistaken for a refusal, since its JSON starts with a brace.
std::string outcome(const std::expected<PositionActionDraft, ProtocolError>& r) {
  if (!r) return protocol_error_display(r.error());
  return base::to_json(*r);
}

TEST(PositionActionDraftTest, ConvertsPricesAtTheSymbolsScaleAndRefusesInOrder) {
  using S = std::optional<std::string>;
  using I = std::optional<int64_t>;
  struct Case {
    std::string_view symbol;
    I shares;
    S price;
    S stop;
    std::string_view expected;  // the draft's JSON, or the refusal's display text
  };
  // A plain space followed by U+3000. As a stop price it must count as absent, just like the empty
  // price beside it, so trimming has to cover more than ASCII white space.
  const std::string sp = " \xE3\x80\x80";
  // Prices are rounded half up at the symbol's scale: "9.555" at 100 is 955.5 and becomes 956,
  // while "10.5" is 1050 for the stock and 10500 for the fund. The test for being above zero sees
  // the rounded value: "0.005" becomes 1 and passes, "0.004" becomes 0 and is refused.
  const Case cases[] = {
      {"600000.SH", {}, {}, {}, R"({"symbol":{"exchange":"SH","code":"600000"},"action":"add","shares":null,)"
                                R"("price_scaled":null,"stop_price_scaled":null})"},
      {"600000.SH", 1, " 10.5 ", "9.555", R"({"symbol":{"exchange":"SH","code":"600000"},"action":"add","shares":1,)"
                                          R"("price_scaled":1050,"stop_price_scaled":956})"},
      {"510300.SH", 100, " 10.5 ", {}, R"({"symbol":{"exchange":"SH","code":"510300"},"action":"add","shares":100,)"
                                       R"("price_scaled":10500,"stop_price_scaled":null})"},
      {"600000.SH", {}, "", sp, R"({"symbol":{"exchange":"SH","code":"600000"},"action":"add","shares":null,)"
                                R"("price_scaled":null,"stop_price_scaled":null})"},
      {"600000.SH", {}, "0.005", {}, R"({"symbol":{"exchange":"SH","code":"600000"},"action":"add","shares":null,)"
                                     R"("price_scaled":1,"stop_price_scaled":null})"},
      {"600000.SH", 0, {}, {}, "invalid decimal price or amount: 0"},
      {"600000.SH", -100, {}, {}, "invalid decimal price or amount: -100"},
      // A bad shares value wins over a bad price; the price over the stop.
      {"600000.SH", 0, "abc", "abc", "invalid decimal price or amount: 0"},
      {"600000.SH", 1, " abc ", "0", "invalid decimal price or amount: abc"},
      {"600000.SH", 1, "10", " x ", "invalid decimal price or amount: x"},
      // Not above zero: the text as it arrived, untrimmed.
      {"600000.SH", 1, " 0.00 ", {}, "invalid decimal price or amount:  0.00 "},
      {"600000.SH", 1, "-1", {}, "invalid decimal price or amount: -1"},
      {"600000.SH", 1, "0.004", {}, "invalid decimal price or amount: 0.004"},
      {"600000.SH", 1, "10", " 0 ", "invalid decimal price or amount:  0 "},
  };
  for (const Case& c : cases) {
    // The symbol is dereferenced unchecked, so every row needs one that parses.
    const PositionActionToolCall call{*parse_symbol(c.symbol), PositionActionKind::add, c.shares, c.price, c.stop};
    EXPECT_EQ(outcome(position_action_draft_from_tool_call(call)), c.expected)
        << c.symbol << " " << c.shares.value_or(0) << " " << c.price.value_or("-");
  }
}

TEST(PositionActionDraftTest, ToolArgumentsRefuseUnknownKeysAndTheDraftReadsBack) {
  // Strictness differs by level: the extra "market" key inside the symbol is accepted, while
  // "reason" beside the action is refused.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"symbol":{"exchange":"SZ","code":"000001","market":"x"},"action":"clear"})", "ok"},
      {R"({"symbol":{"exchange":"SH","code":"600000"},"action":"open","shares":200,"price":"10.1",)"
       R"("stop_price":null})",
       "ok"},
      {R"({"symbol":{"exchange":"SH","code":"600000"},"action":"open","reason":"x"})",
       "unknown field `reason`, expected one of `symbol`, `action`, `shares`, `price`, `stop_price`"},
      {R"({"symbol":{"exchange":"SH","code":"600000"},"action":"buy"})",
       "unknown variant `buy`, expected one of `open`, `add`, `reduce`, `clear`"},
      {R"({"symbol":{"exchange":"SH","code":"600000"},"action":"add","price":10.1})",
       "invalid type: floating point `10.1`, expected a string"},
      {R"({"action":"add"})", "missing field `symbol`"},
  };
  for (const auto& [json, expected] : cases) {
    auto call = base::read_json_text<PositionActionToolCall>(json);
    EXPECT_EQ(call ? "ok" : call.error().message, expected) << json;
  }
  // Row 1 is taken by index, so rows inserted before it would change the call under test. Its
  // "10.1" at scale 100 gives the 1010 expected below.
  auto call = base::read_json_text<PositionActionToolCall>(cases[1].first);
  ASSERT_TRUE(call);
  auto draft = position_action_draft_from_tool_call(*call);
  ASSERT_TRUE(draft);
  auto back = base::read_json_text<PositionActionDraft>(base::to_json(*draft));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, *draft);
  EXPECT_EQ(back->price_scaled, 1010);
}

}  // namespace
}  // namespace strovant::protocol
