/*
 * Pins the JSON form of symbols and instruments: accepted shapes, refusal messages, error
 * positions and key order on writing. Reading first settles the shape and field types and then
 * applies the symbol validity rule, so a well-formed object can still be refused. Positions are
 * checked separately because they depend on an enclosing container.
 */
#include <gtest/gtest.h>

#include "base/json_read.hpp"
#include "base/json_write.hpp"
#include "protocol/symbol.hpp"

namespace strovant::protocol {
namespace {

TEST(SymbolJsonTest, ReadsTheObjectFormAndEndsInTheValidityRule) {
  // The array form takes the fields by position, exchange first, and the exchange may also be an
  // object with one key whose value is null. Unlike the arguments of a tool call, unknown keys
  // such as "note" are skipped.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"exchange":"SH","code":"600000"})", "600000.SH"},
      {R"({"code":"000001","exchange":"SZ","note":[1]})", "000001.SZ"},
      {R"(["SH","600000"])", "600000.SH"},
      {R"({"exchange":{"SZ":null},"code":"000001"})", "000001.SZ"},
      {R"({"exchange":{"SZ":"x"},"code":"000001"})", "invalid type: string \"x\", expected unit"},
      {R"({"exchange":"sh","code":"600000"})", "unknown variant `sh`, expected `SH` or `SZ`"},
      {R"({"exchange":"SH","code":600000})", "invalid type: integer `600000`, expected a string"},
      {R"({"exchange":"SZ","code":"600000"})", "invalid symbol: 600000"},
      {R"({"exchange":"SH","code":"12345"})", "invalid symbol: 12345"},
      {R"({})", "missing field `exchange`"},
      {R"({"exchange":"SH"})", "missing field `code`"},
      {R"("600000.SH")", "invalid type: string \"600000.SH\", expected struct Symbol"},
  };
  for (const auto& [json, expected] : cases) {
    auto doc = base::parse_json(json);
    // Stops on a syntax error, so the messages compared below come from reading the symbol and not
    // from parsing the text.
    ASSERT_TRUE(doc) << json;
    auto s = base::read_json<Symbol>(doc->root());
    EXPECT_EQ(s ? symbol_to_string(*s) : s.error().to_string(), expected) << json;
  }
}

TEST(SymbolJsonTest, RefusedCodeInsideARecordIsPlacedAfterTheSymbol) {
  // The enclosing list gives the refusal its position: past the separator that follows the symbol.
  struct Check {
    static std::string read(std::string_view text) {
      auto r = base::read_json_text<std::vector<Symbol>>(text);
      return r ? "ok" : r.error().to_string();
    }
  };
  EXPECT_EQ(Check::read(R"([{"exchange":"SH","code":"600000"}])"), "ok");
  // The first object is 33 characters long and fills columns 2 to 34. The comma is at column 35
  // and the error is placed at 36; in the next check the closing bracket at 35 gives 35.
  EXPECT_EQ(Check::read(R"([{"exchange":"SZ","code":"600000"}, {"exchange":"SH","code":"600000"}])"),
            "invalid symbol: 600000 at line 1 column 36");
  EXPECT_EQ(Check::read(R"([{"exchange":"SZ","code":"600000"}])"), "invalid symbol: 600000 at line 1 column 35");
  auto top = base::read_json_text<Symbol>(R"({"exchange":"SZ","code":"600000"})");
  ASSERT_FALSE(top);
  EXPECT_EQ(top.error().to_string(), "invalid symbol: 600000");  // no enclosing container, no position
}

TEST(SymbolJsonTest, WritesSymbolsAndInstrumentsInKeyOrder) {
  const Instrument etf = instrument_from_symbol(*parse_symbol("510300.SH"), "沪深300ETF");
  EXPECT_EQ(base::to_json(etf),
            R"({"symbol":{"exchange":"SH","code":"510300"},"name":"沪深300ETF","kind":"etf","price_scale":1000})");
  auto back = base::read_json_text<Instrument>(base::to_json(etf));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, etf);
}

}  // namespace
}  // namespace strovant::protocol
