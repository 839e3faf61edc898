/*
 * Checks how holding items and thesis drafts are read from JSON text, in both their object and
 * array forms. Each test first runs a table of inputs through outcome, which yields "ok" or the
 * error message, and then reads some inputs again to compare the values field by field. Together
 * they pin which fields may be missing, which may be null and which number forms are accepted.
 */
#include "protocol/gateway.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json_read.hpp"

namespace strovant::protocol {
namespace {

// The whole text must be consumed, so a good value followed by more input also counts as a
// failure.
template <typename T>
std::string outcome(std::string_view json) {
  auto r = base::read_json_text<T>(json);
  return r ? "ok" : r.error().message;  // positions are the reader's own business
}

TEST(GatewayRecordsTest, HoldingItemsReadFromTheReplyBytes) {
  // shares must be written as an integer within int64_t: 1000.0 is refused although it is whole,
  // and 9223372036854775808 is one above the maximum. cost_yuan also takes an integer such as 12.
  // A null is fine for code but not for name, even though name may be left out. A fifth array
  // element is reported as trailing characters, not as a wrong length.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"shares":1000,"cost_yuan":12.5})", "ok"},
      {R"({"code":null,"name":"平安银行","shares":1000,"cost_yuan":12,"confidence":{"x":[1]}})", "ok"},
      {R"(["600000","浦发银行",100,9.5])", "ok"},
      {R"(["600000","浦发银行",100])", "invalid length 3, expected struct ParsedHoldingItem with 4 elements"},
      {R"(["600000","浦发银行",100,9.5,1])", "trailing characters"},
      {R"({"shares":1000.0,"cost_yuan":12.5})", "invalid type: floating point `1000.0`, expected i64"},
      {R"({"shares":"1000","cost_yuan":12.5})", "invalid type: string \"1000\", expected i64"},
      {R"({"shares":9223372036854775808,"cost_yuan":1})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"shares":1000,"cost_yuan":"12.5"})", "invalid type: string \"12.5\", expected f64"},
      {R"({"shares":1000,"cost_yuan":1,"name":null})", "invalid type: null, expected a string"},
      {R"({"cost_yuan":1})", "missing field `shares`"},
      {R"({"shares":1})", "missing field `cost_yuan`"},
      {R"({"shares":1,"shares":2,"cost_yuan":1})", "duplicate field `shares`"},
      {R"({"shares":1,"cost_yuan":1} x)", "trailing characters"},
  };
  for (const auto& [json, expected] : cases) EXPECT_EQ(outcome<ParsedHoldingItem>(json), expected) << json;

  auto items = base::read_json_text<std::vector<ParsedHoldingItem>>(
      R"([{"shares":1000,"cost_yuan":12.5},{"code":"000001","name":"平安银行","shares":200,"cost_yuan":1e1}])");
  ASSERT_TRUE(items);
  ASSERT_EQ(items->size(), 2u);
  // A missing code stays empty as nullopt, while a missing name becomes an empty string.
  EXPECT_EQ((*items)[0], (ParsedHoldingItem{std::nullopt, "", 1000, 12.5}));
  EXPECT_EQ((*items)[1], (ParsedHoldingItem{"000001", "平安银行", 200, 10.0}));
  auto empty = base::read_json_text<std::vector<ParsedHoldingItem>>(" [] ");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST(GatewayRecordsTest, ThesisDraftsReadWithRequiredTextsAndOptionalPrices) {
  constexpr std::string_view kFull = R"({"entry_period":"30m","entry_reason":"三买","purpose":"swing_t",)"
                                     R"("target_condition":"前高","invalid_condition":"跌破中枢",)"
                                     R"("stop_price":"9.80","target_price":null,"extra":1})";
  // The two prices may be left off the end of the array form, so five or six elements pass and
  // four do not; the error still names all seven. Prices are strings here, which is why the number
  // 12.5 is refused.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {kFull, "ok"},
      {R"(["1d","r","main_trend","t","i"])", "ok"},
      {R"(["1d","r","main_trend","t","i","9.8"])", "ok"},
      {R"(["1d","r","main_trend","t"])", "invalid length 4, expected struct DraftPositionThesis with 7 elements"},
      {R"({"entry_period":"1d","entry_reason":"r","purpose":"trend","target_condition":"t","invalid_condition":"i"})",
       "unknown variant `trend`, expected `main_trend` or `swing_t`"},
      {R"({"entry_period":"1D","entry_reason":"r","purpose":"swing_t","target_condition":"t","invalid_condition":"i"})",
       "unknown variant `1D`, expected one of `1w`, `1d`, `30m`, `5m`, `1m`"},
      {R"({"entry_period":"1d","entry_reason":"r","purpose":{"swing_t":null},"target_condition":"t",)"
       R"("invalid_condition":"i","stop_price":12.5})",
       "invalid type: floating point `12.5`, expected a string"},
      {R"({"entry_period":"1d","purpose":"swing_t","target_condition":"t","invalid_condition":"i"})",
       "missing field `entry_reason`"},
      {R"({"entry_period":"1d","entry_reason":"r","purpose":"swing_t","invalid_condition":"i"})",
       "missing field `target_condition`"},
      {R"({"entry_period":"1d","entry_reason":null,"purpose":"swing_t","target_condition":"t","invalid_condition":"i"})",
       "invalid type: null, expected a string"},
  };
  for (const auto& [json, expected] : cases) EXPECT_EQ(outcome<DraftPositionThesis>(json), expected) << json;

  auto full = base::read_json_text<DraftPositionThesis>(kFull);
  ASSERT_TRUE(full);
  // The price keeps its text exactly, trailing zero included, and the null target reads as
  // nullopt. The unknown key "extra" leaves no trace.
  EXPECT_EQ(*full, (DraftPositionThesis{Period::min30, "三买", Purpose::swing_t, "前高", "跌破中枢", "9.80", std::nullopt}));
}

}  // namespace
}  // namespace strovant::protocol
