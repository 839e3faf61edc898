#include "market/search.hpp"

#include <gtest/gtest.h>

#include "vendor_fixtures.hpp"

namespace strovant::market {
namespace {

using protocol::InstrumentKind;
using testing::gb18030;
using testing::sym;

SearchHit hit(std::string_view symbol, std::string name, InstrumentKind kind, uint64_t scale, std::string pinyin) {
  return SearchHit{.instrument = {sym(symbol), std::move(name), kind, scale}, .pinyin = std::move(pinyin)};
}

TEST(SearchReplyTest, KeepsRepresentableRecordsInReplyOrder) {
  // The name of the first record arrives as \u escapes, as the vendor writes it.
  const std::string records =
      R"(sh~600000~\u6d66\u53d1\u94f6\u884c~pfyh~GP-A^)"
      "sz~000001~平安银行~payh~GP-A^"
      "sh~000001~上证指数~szzs~ZS^"
      "sh~510300~沪深300ETF~hs300etf~ETF^"
      "sz~000001~平安银行~payh~GP-A^"     // repeated: the first one wins
      "sh~600000~浦发银行~pfyh~ZS^"       // a stock code reported as an index
      "SH~600036~招商银行~zsyh~GP-A^"     // market must be lower case
      "hk~00700~腾讯控股~txkg~GP^"
      "sh~000002~A股指数~agzs~ZS^"        // not a core index
      "sh~60003~short~x~GP-A^"
      "sz~300750~宁德时代~ndsd^"          // four fields only
      "sh~688981~中芯国际~zxgj~GP-A-KCB~extra~fields^"
      "^";
  auto hits = parse_search_reply(gb18030("v_hint=\"" + records + "\";\n"));
  ASSERT_TRUE(hits) << hits.error().display();
  const std::vector<SearchHit> expected = {
      hit("600000.SH", "浦发银行", InstrumentKind::stock, 100, "pfyh"),
      hit("000001.SZ", "平安银行", InstrumentKind::stock, 100, "payh"),
      hit("000001.SH", "上证指数", InstrumentKind::index, 100, "szzs"),
      hit("510300.SH", "沪深300ETF", InstrumentKind::etf, 1000, "hs300etf"),
      hit("688981.SH", "中芯国际", InstrumentKind::stock, 100, "zxgj"),
  };
  EXPECT_EQ(*hits, expected);
}

TEST(SearchReplyTest, EmptyAndFailingReplies) {
  struct Case {
    std::string body;   // UTF-8, encoded unless raw
    std::optional<std::string> display;  // none: an empty list
    MarketError::Kind kind = MarketError::Kind::Payload;
    bool raw = false;
  };
  const Case cases[] = {
      {"v_hint=\"N\";", std::nullopt},                  // no "~": one record of one field
      {"v_other=\"x\";\nv_hint=\"\";", std::nullopt},
      {"v_hint=\"a\"b\";", "", MarketError::Kind::Json},   // a bare quote ends the string early
      {"v_hint=\"\\ud800\";", "", MarketError::Kind::Json},  // a lone surrogate
      {"v_hint=\"tab\there\";", "", MarketError::Kind::Json},  // raw control character
      {"v_hint=\"\\x\";", "", MarketError::Kind::Json},
      {"", "invalid smartbox payload: missing v_hint"},
      {"v_hint=unquoted;", "invalid smartbox payload: missing v_hint"},
      {"v_hint=\"\xC6\";", "invalid smartbox payload: invalid GB18030", MarketError::Kind::Payload, true},
  };
  for (const auto& c : cases) {
    auto hits = parse_search_reply(c.raw ? c.body : gb18030(c.body));
    if (!c.display) {
      ASSERT_TRUE(hits) << c.body << ": " << hits.error().display();
      EXPECT_TRUE(hits->empty());
      continue;
    }
    ASSERT_FALSE(hits) << c.body;
    EXPECT_EQ(hits.error().kind(), c.kind) << c.body;
    if (!c.display->empty()) {
      EXPECT_EQ(hits.error().display(), *c.display);
    }
  }
}

TEST(SearchReplyTest, OneRecordAtATimeWithItsSeenSet) {
  std::unordered_set<protocol::Symbol> seen;
  EXPECT_TRUE(parse_search_record("sh~600000~浦发银行~pfyh~GP-A", seen));
  EXPECT_FALSE(parse_search_record("sh~600000~浦发银行~pfyh~GP-A", seen));
  EXPECT_TRUE(parse_search_record("sz~159915~创业板ETF~cybetf~ETF", seen));
  EXPECT_EQ(seen.size(), 2u);
  EXPECT_FALSE(parse_search_record("sz~159915~x~y~GP-A", seen));
}

}  // namespace
}  // namespace strovant::market
