#include "agent/assistant/holdings_parse.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "assistant_fixture.hpp"
#include "base/json_write.hpp"
#include "store/market_cache.hpp"

namespace strovant::agent {
namespace {

using namespace strovant::testing;
using protocol::ParsedHoldingItem;
using protocol::Symbol;
using testing::ChatFixture;
using testing::kDeviceId;

// The text must be a valid symbol, since the result is unwrapped with no fallback.
Symbol sym(std::string_view text) { return protocol::parse_symbol(text).value(); }

class HoldingsParseTest : public ChatFixture {
 protected:
  // The records overlap on purpose: three names contain 银行, three contain 平安 but one begins with
  // it, and 沪深300 is both an index and the start of a fund's name. Changing one record can alter
  // the match counts in the name search test.
  void SetUp() override {
    ChatFixture::SetUp();
    vendor.set_search_records({
        {"sh", "600000", "浦发银行", "pfyh", "GP-A"},
        {"sh", "600036", "招商银行", "zsyh", "GP-A"},
        {"sz", "000001", "平安银行", "payh", "GP-A"},
        {"sh", "601999", "新平安银保", "xpayb", "GP-A"},
        {"sh", "601318", "中国平安", "zgpa", "GP-A"},
        {"sh", "000300", "沪深300", "hs300", "ZS"},
        {"sh", "510300", "沪深300ETF", "hs300etf", "ETF"},
    });
  }

  // Stores the name that a row falls back to when its item has none. ETFs get a price scale of
  // 1000 and other symbols 100, the scales the expected costs are built on. The lock is released
  // on return, before the code under test runs. ASSERT_TRUE in a helper leaves just the helper, so
  // the calling test goes on after a failure.
  void cache_instrument(const Symbol& symbol, std::string name) {
    const protocol::Instrument instrument{.symbol = symbol, .name = std::move(name),
                                          .kind = protocol::instrument_kind_of(symbol),
                                          .price_scale = protocol::symbol_is_etf(symbol) ? 1000u : 100u};
    auto guard = lock_state(*runtime);
    ASSERT_TRUE(store::upsert_instruments(guard->market_db, std::span(&instrument, 1)));
  }

  // The count runs from the start of the test, so a check on one call has to compare it before and
  // after.
  std::size_t searches() const { return vendor.request_count(VendorEndpoint::search); }
};

// A positive cost too small for the scale gives 0 and not null: 0.004 × 100 is 0.4, which rounds
// to 0. Null is kept for a cost that is zero, negative, infinite or not a number. A product beyond
// int64_t, such as 1e30 × 100, is clamped to the maximum.
TEST(ScaledCostPrice, RoundsTheProductHalfAwayFromZeroAndSaturates) {
  struct Case {
    double cost;
    uint64_t scale;
    std::optional<int64_t> scaled;
  };
  const Case cases[] = {
      {3.985, 100, 399},  // 398.5 rounds up
      {1.005, 100, 100},  // the product lies just below 100.5
      {0.125, 1000, 125},
      {0.004, 100, 0},
      {0.005, 100, 1},
      {1e30, 100, std::numeric_limits<int64_t>::max()},
      {0, 100, std::nullopt},
      {-1.5, 100, std::nullopt},
      {std::numeric_limits<double>::infinity(), 100, std::nullopt},
      {std::nan(""), 100, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(scaled_cost_price(c.cost, c.scale), c.scaled) << c.cost;
}

TEST_F(HoldingsParseTest, EachItemBecomesACheckedRow) {
  cache_instrument(sym("600000.SH"), "浦发银行");
  cache_instrument(sym("510300.SH"), "沪深300ETF");
  struct Case {
    ParsedHoldingItem item;
    ParsedHoldingView row;
  };
  auto item = [](std::optional<std::string> code, std::string name, int64_t shares, double cost) {
    return ParsedHoldingItem{.code = std::move(code), .name = std::move(name), .shares = shares, .cost_yuan = cost};
  };
  // A null symbol stands for an item that could not be resolved. The error defaults to null, so a
  // case that names none expects a valid row.
  auto row = [](std::optional<std::string_view> symbol, std::string name, int64_t shares, double cost,
                std::optional<int64_t> scaled, std::optional<std::string> error = std::nullopt) {
    return ParsedHoldingView{.symbol = symbol ? std::optional(sym(*symbol)) : std::nullopt,
                             .name = std::move(name), .shares = shares, .cost_yuan = cost,
                             .cost_price_scaled = scaled, .error = std::move(error)};
  };
  // One error is reported per row, in the order symbol, shares, cost: a missing code with 0 shares
  // asks for the code, and -100 shares at cost -1 reports the shares. The scaled cost needs a
  // symbol for its scale, so an unresolved row has none even at cost 10. An ETF at 0.125 gives 125
  // by its scale of 1000, while a stock at 0.004 keeps the scaled 0 next to its error.
  const Case cases[] = {
      {item("600000", "", 100, 3.985), row("600000.SH", "浦发银行", 100, 3.985, 399)},
      {item("600036", "", 100, 3.985), row("600036.SH", "600036.SH", 100, 3.985, 399)},  // not cached
      {item("600000", " 浦发 ", 100, 1.005), row("600000.SH", "浦发", 100, 1.005, 100)},
      {item("510300", "", 100, 0.125), row("510300.SH", "沪深300ETF", 100, 0.125, 125)},
      {item("600000", "", 100, 0.004), row("600000.SH", "浦发银行", 100, 0.004, 0, "成本价需大于 0")},
      {item("600000", "", 100, 0.005), row("600000.SH", "浦发银行", 100, 0.005, 1)},
      {item("000001", "", 100, 10), row("000001.SZ", "000001.SZ", 100, 10, 1000)},  // not the Shanghai index
      {item("SH600036", "", 100, 10), row("600036.SH", "600036.SH", 100, 10, 1000)},
      {item("600036.sh", "", 100, 10), row("600036.SH", "600036.SH", 100, 10, 1000)},
      {item("000300.SH", "", 100, 10), row(std::nullopt, "", 100, 10, std::nullopt, "请补6位代码")},
      {item("399001", "", 100, 10), row(std::nullopt, "", 100, 10, std::nullopt, "请补6位代码")},
      {item("200001", "", 100, 10), row(std::nullopt, "", 100, 10, std::nullopt, "请补6位代码")},
      {item("400001", "", 100, 10), row(std::nullopt, "", 100, 10, std::nullopt, "请补6位代码")},
      {item("700001", "", 100, 10), row(std::nullopt, "", 100, 10, std::nullopt, "请补6位代码")},
      {item("830001", "", 100, 10), row(std::nullopt, "", 100, 10, std::nullopt, "请补6位代码")},
      {item("600000", "", 0, 10), row("600000.SH", "浦发银行", 0, 10, 1000, "股数需为正整数")},
      {item("600000", "", -100, -1), row("600000.SH", "浦发银行", -100, -1, std::nullopt, "股数需为正整数")},
      {item("600000", "", 100, -1), row("600000.SH", "浦发银行", 100, -1, std::nullopt, "成本价需大于 0")},
      {item(std::nullopt, "", 0, 10), row(std::nullopt, "", 0, 10, std::nullopt, "请补6位代码")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normalize_parsed_holding(*runtime, c.item), c.row) << c.item.code.value_or("null") << " " << c.item.cost_yuan;
  }
  EXPECT_EQ(searches(), 0u) << "a code or an empty name never reaches the vendor";
}

// The second query runs when the full name settles nothing, and it takes names that begin with the
// prefix, not those that merely contain it. The cut is by characters: 招商 is two characters but six
// bytes in UTF-8.
TEST_F(HoldingsParseTest, ANameIsSearchedInFullThenByItsFirstTwoCharacters) {
  struct Case {
    const char* name;
    std::optional<std::string_view> symbol;
    std::size_t searches;
  };
  const Case cases[] = {
      {"浦发银行", "600000.SH", 1},      // the equal name
      {"沪深300", "510300.SH", 1},       // the index is dropped; one fund remains
      {"银行", std::nullopt, 1},         // several, none equal; two characters: no second query
      {"招商银行股份", "600036.SH", 2},  // nothing in full; one name begins with 招商
      {"平安银", "000001.SZ", 2},        // two kept in full, none equal; one of three begins with 平安
      {"银行股", std::nullopt, 2},       // no name begins with 银行
  };
  for (const auto& c : cases) {
    // Taken anew for each case because the vendor's counter is never reset in this loop.
    const std::size_t before = searches();
    const auto found = resolve_holding_by_name(*runtime, c.name);
    EXPECT_EQ(found, c.symbol ? std::optional(sym(*c.symbol)) : std::nullopt) << c.name;
    EXPECT_EQ(searches() - before, c.searches) << c.name;
  }
  // A row found by name keeps its own name.
  const auto row = normalize_parsed_holding(
      *runtime, ParsedHoldingItem{.code = "12345", .name = " 浦发银行 ", .shares = 100, .cost_yuan = 10});
  // The code 12345 has five digits and is no symbol, so the row is resolved by its trimmed name;
  // the cost is then 10 × 100 = 1000.
  EXPECT_EQ(row, (ParsedHoldingView{.symbol = sym("600000.SH"), .name = "浦发银行", .shares = 100, .cost_yuan = 10,
                                    .cost_price_scaled = 1000}));
}

TEST_F(HoldingsParseTest, TheCommandSendsTrimmedInputsAndAnswersOneRowPerItem) {
  const std::string head = R"({"device_id":")" + std::string(kDeviceId) + R"(","request_id":")";
  // Returns what follows the request id, which differs from call to call and is skipped as 32
  // characters. The result therefore starts with the quote that closes the id. The min keeps
  // substr from throwing on a short body, so the failed prefix check above it is what gets
  // reported. EXPECT is used because ASSERT cannot stand in a lambda that returns a value.
  auto sent_members = [&](std::size_t index) {
    const std::string body = gateway.requests().at(index).body;
    EXPECT_TRUE(body.starts_with(head)) << body;
    return body.substr(std::min(body.size(), head.size() + 32));
  };

  // Blanks only: nothing is sent.
  auto blank = ai_parse_holdings(*runtime, " \n\u3000", std::nullopt);
  // The ideographic space U+3000 counts as blank too, so the text trims to nothing and is treated
  // like a missing one.
  ASSERT_FALSE(blank);
  EXPECT_EQ(to_ipc_error(blank.error()), (IpcError{"invalid_input", "请提供持仓截图或持仓文本"}));
  EXPECT_FALSE(ai_parse_holdings(*runtime, std::nullopt, " ").has_value());
  EXPECT_EQ(gateway.request_count(), 0u);

  // An image alone: no text member.
  gateway.push_reply(kGatewayParseHoldingsPath, whole_reply(200, R"({"items":[]})"));
  auto empty = ai_parse_holdings(*runtime, "  ", " data:image/png;base64,AAAA\n");
  ASSERT_TRUE(empty) << agent_error_display(empty.error());
  EXPECT_EQ(base::to_json(*empty), R"({"rows":[]})");
  EXPECT_EQ(sent_members(0), R"(","image_data_url":"data:image/png;base64,AAAA"})");

  // A screenshot of some size goes out whole.
  gateway.push_reply(kGatewayParseHoldingsPath, whole_reply(200, R"({"items":[]})"));
  const std::string screenshot = "data:image/png;base64," + std::string(3u << 20, 'A');
  ASSERT_TRUE(ai_parse_holdings(*runtime, std::nullopt, screenshot));
  // The 22 characters are the 20 of the quote closing the id, the comma, the member name with its
  // quotes, the colon and the opening quote, plus the final quote and brace. The sum holds only if
  // nothing in the data URL is escaped or cut.
  EXPECT_EQ(gateway.requests().back().body.size(), head.size() + 32 + screenshot.size() + 22);

  // Both, and two items of the same code, one of them found by nothing.
  cache_instrument(sym("600000.SH"), "浦发银行");
  // The second item is an array, read in the member order code, name, shares, cost. The unknown
  // member "note" is ignored instead of failing the whole reply.
  gateway.push_reply(kGatewayParseHoldingsPath,
                     whole_reply(200, R"({"items":[{"code":"600000","shares":100,"cost_yuan":3.985},)"
                                      R"(["600000","",200,4],{"code":null,"name":"无名","shares":1,"cost_yuan":1}],"note":1})"));
  auto parsed = ai_parse_holdings(*runtime, "\t600000 100 3.985 ", "data:,x");
  ASSERT_TRUE(parsed) << agent_error_display(parsed.error());
  // Index 2 is the third request sent; the two blank calls above added none.
  EXPECT_EQ(sent_members(2), R"(","text":"600000 100 3.985","image_data_url":"data:,x"})");
  // Rows keep the order of the items, and the two items for 600000 stay separate. Absent values
  // are written as null, and a whole cost keeps its decimal, as in 4.0.
  EXPECT_EQ(base::to_json(*parsed),
            R"({"rows":[{"symbol":{"exchange":"SH","code":"600000"},"name":"浦发银行","shares":100,"cost_yuan":3.985,)"
            R"("cost_price_scaled":399,"error":null},)"
            R"({"symbol":{"exchange":"SH","code":"600000"},"name":"浦发银行","shares":200,"cost_yuan":4.0,)"
            R"("cost_price_scaled":400,"error":null},)"
            R"({"symbol":null,"name":"无名","shares":1,"cost_yuan":1.0,"cost_price_scaled":null,"error":"请补6位代码"}]})");
}

// Losing the name lookup must not lose the parsed items: a row keeps its name, shares and cost and
// asks for the code.
TEST_F(HoldingsParseTest, TheVendorDownLeavesRowsWithoutSymbolsAndTheCallSucceeds) {
  vendor.set_fault(VendorEndpoint::search, VendorFault{.status = 503});
  gateway.push_reply(kGatewayParseHoldingsPath,
                     whole_reply(200, R"({"items":[{"name":"浦发银行","shares":100,"cost_yuan":10},)"
                                      R"({"code":"600036","name":"招商银行","shares":100,"cost_yuan":10}]})"));
  auto parsed = ai_parse_holdings(*runtime, "浦发银行 100 10", std::nullopt);
  ASSERT_TRUE(parsed) << agent_error_display(parsed.error());
  ASSERT_EQ(parsed->rows.size(), 2u);
  EXPECT_EQ(parsed->rows[0], (ParsedHoldingView{.name = "浦发银行", .shares = 100, .cost_yuan = 10,
                                                .error = "请补6位代码"}));
  // The second item carries a valid code, so it needs no search and the fault does not touch it.
  EXPECT_EQ(parsed->rows[1].symbol, sym("600036.SH"));
  EXPECT_EQ(parsed->rows[1].error, std::nullopt);
  // Both searches belong to the first item, one for 浦发银行 and one for 浦发, so neither is retried.
  EXPECT_EQ(searches(), 2u) << "a failed search is skipped and the prefix is tried";
}

}  // namespace
}  // namespace strovant::agent
