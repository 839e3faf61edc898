/*
 * Checks how a vendor's quote reply, a GB18030 text of v_key="value" lines, becomes quotes and a
 * market clock. The first tests cover the splitting of lines and of fields, on which fixed column
 * numbers depend. Fixtures then build a full set of columns, cases overwrite single ones by
 * number, and the encoded text goes through parse_quote_reply or parse_market_stat. Both can read
 * the same body, each passing over lines meant for the other. The last test joins the two results
 * in is_live_stock_quote.
 */
#include "market/quote.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vendor_fixtures.hpp"

namespace strovant::market {
namespace {

using protocol::ExchangeState;
using protocol::InstrumentKind;
using testing::assignment;
using testing::gb18030;
using testing::QuoteColumns;
using testing::quote_line;
using testing::sym;

// Shanghai is open and Shenzhen closed, so a mix-up of the two shows in the clock test. The Hong
// Kong entry in front has to be skipped.
const std::string kClockLine = assignment("marketStat", "2024-05-06 10:30:05|HK_open_x|SH_open_交易中|SZ_close_休市|");

// Column 30 carries the exchange time, from which the clock takes its latest trade date. The
// default falls on the same day as kClockLine.
std::string index_line(std::string_view date_column = "20240506103000") {
  return quote_line(sym("sh000001"), QuoteColumns("000001", "上证指数", "ZS").set(30, std::string(date_column)));
}

TEST(AssignmentLineTest, GrammarOfReplyLines) {
  using KV = std::optional<std::pair<std::string_view, std::string_view>>;
  struct Case {
    std::string_view line;
    KV expected;
  };
  // The key ends at the first "=", so later ones stay in the value, and an empty key is still
  // accepted. The value must begin and end with a quote once outer blanks and trailing semicolons
  // are gone.
  const Case cases[] = {
      {R"(v_sh600000="1~a~b";)", KV{{"v_sh600000", "1~a~b"}}},
      {"  v_sh600000=\"x\";;;  \r", KV{{"v_sh600000", "x"}}},
      {"\u3000v_hint=\"a=b\"\u3000", KV{{"v_hint", "a=b"}}},  // ideographic spaces trimmed; key before first "="
      {R"(v_x="")", KV{{"v_x", ""}}},
      {R"(v_x=")", std::nullopt},            // one quote is no quoted value
      {"v_x=unquoted;", std::nullopt},
      {R"(v_x="a" ;)", std::nullopt},        // space before ";" stays, so the value no longer ends in a quote
      {"no assignment here", std::nullopt},
      {"", std::nullopt},
      {R"(="x")", KV{{"", "x"}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_assignment_line(c.line), c.expected) << c.line;
  }
}

TEST(AssignmentLineTest, FieldsKeepEmptyAndTrailingFields) {
  // Three separators always make four fields. Dropping the empty ones would shift later columns
  // and break access by number.
  EXPECT_EQ(collect_fields("a~~b~", '~'), (std::vector<std::string_view>{"a", "", "b", ""}));
  EXPECT_EQ(collect_fields("", '~'), (std::vector<std::string_view>{""}));
  EXPECT_EQ(collect_fields("abc", '^'), (std::vector<std::string_view>{"abc"}));
}

TEST(QuoteReplyTest, ReadsEveryColumnAtItsScale) {
  const std::string body = gb18030(quote_line(sym("sh600000"), QuoteColumns("600000")));
  auto quotes = parse_quote_reply(body);
  ASSERT_TRUE(quotes) << quotes.error().display();
  // The size is asserted because front() on an empty vector is undefined.
  ASSERT_EQ(quotes->size(), 1u);
  const protocol::Quote& q = quotes->front();
  // The key sh600000 and the symbol 600000.SH name the same instrument, and the name comes back as
  // UTF-8 although the reply was encoded in GB18030.
  EXPECT_EQ(q.instrument, (protocol::Instrument{sym("600000.SH"), "浦发银行", InstrumentKind::stock, 100}));
  EXPECT_EQ(q.exchange_at, testing::dt("2024-05-06 10:30:00"));
  EXPECT_EQ(q.last_scaled, 1050);
  EXPECT_EQ(q.previous_close_scaled, 1020);
  EXPECT_EQ(q.open_scaled, 1030);
  EXPECT_EQ(q.high_scaled, 1060);
  EXPECT_EQ(q.low_scaled, 1010);
  // Each level pairs a scaled price with a size in shares. Checking the first and the fifth level
  // on both sides catches an offset or a wrong step in the columns.
  EXPECT_EQ(q.bids[0], (protocol::BookLevel{1049, 1000}));
  EXPECT_EQ(q.bids[4], (protocol::BookLevel{1045, 1400}));
  EXPECT_EQ(q.asks[0], (protocol::BookLevel{1050, 2000}));
  EXPECT_EQ(q.asks[4], (protocol::BookLevel{1054, 2400}));
  EXPECT_EQ(q.volume_shares, 100'000);
  EXPECT_EQ(q.amount_cents, 105'500'000);                       // 105.5 × 10 000 yuan
  EXPECT_EQ(q.float_market_value_cents, 30'005'000'000'000);    // 3000.5 × 100 million yuan
  EXPECT_EQ(q.total_market_value_cents, 31'002'500'000'000);
  // Limits are optional values; the halted case further down shows them unknown when columns 47
  // and 48 hold no price.
  EXPECT_EQ(q.limit_up_scaled, 1122);
  EXPECT_EQ(q.limit_down_scaled, 918);
  EXPECT_FALSE(q.suspended);
}

TEST(QuoteReplyTest, BoardsAndKindsDecideScalesAndWhichLinesCount) {
  // Lines with a kind that does not fit their code, with an unknown type code, or with no quote
  // key are passed over without failing the reply. Four of the quote lines remain, in reply order.
  const std::string body = gb18030(
      quote_line(sym("sh688001"), QuoteColumns("688001", "华兴源创", "GP-A-KCB").set(36, "12345")) +
      quote_line(sym("sh510300"), QuoteColumns("510300", "沪深300ETF", "ETF").set(3, "3.5125")) +
      quote_line(sym("sz300750"), QuoteColumns("300750", "宁德时代", "GP-A-CYB")) +
      // A stock's type code on the index code: a different security sharing the digits, passed over.
      quote_line(sym("sh000001"), QuoteColumns("000001", "平安银行", "GP-A")) +
      quote_line(sym("sz000001"), QuoteColumns("000001", "平安银行", "GP-A")) +
      quote_line(sym("sh600000"), QuoteColumns("600000", "x", "ETF")) +  // kind contradicts the code
      quote_line(sym("sh600000"), QuoteColumns("600000", "x", "gp-a")) +  // type codes are case-sensitive
      assignment("usHK00700", "1~x") + kClockLine + "garbage line\n");
  auto quotes = parse_quote_reply(body);
  ASSERT_TRUE(quotes) << quotes.error().display();
  ASSERT_EQ(quotes->size(), 4u);
  const auto& star = (*quotes)[0];
  EXPECT_EQ(star.volume_shares, 12345);       // the star board counts shares
  EXPECT_EQ(star.bids[0].shares, 1000);       // the book counts lots on every board
  const auto& fund = (*quotes)[1];
  EXPECT_EQ(fund.instrument.kind, InstrumentKind::etf);
  EXPECT_EQ(fund.instrument.price_scale, 1000u);
  // 3.5125 × 1000 is 3512.5, which rounds to 3513.
  EXPECT_EQ(fund.last_scaled, 3513);          // half away from zero at three decimals
  EXPECT_EQ(fund.open_scaled, 10300);
  EXPECT_EQ((*quotes)[2].volume_shares, 100'000);
  // The Shanghai line with the same digits was dropped, so the fourth quote must be the Shenzhen
  // one.
  EXPECT_EQ((*quotes)[3].instrument.symbol, sym("000001.SZ"));
}

TEST(QuoteReplyTest, UnknownColumnsAndSuspension) {
  struct Case {
    std::string column44;
    std::optional<int64_t> float_value;
  };
  // Dashes, blanks, zero and exactly -1 all mean unknown, while a real 12 gives 12 × 100 million
  // yuan × 100 = 120,000,000,000 cents. Other negative numbers are errors, as the -2 row in the
  // failure test shows.
  for (const Case& c : {Case{"-1", std::nullopt}, Case{"--", std::nullopt}, Case{"-", std::nullopt},
                        Case{"", std::nullopt}, Case{" 0.00 ", std::nullopt}, Case{"0", std::nullopt},
                        Case{"12", 120'000'000'000}}) {
    auto quotes = parse_quote_reply(gb18030(quote_line(sym("sh600000"), QuoteColumns("600000").set(44, c.column44))));
    ASSERT_TRUE(quotes) << c.column44 << ": " << quotes.error().display();
    EXPECT_EQ(quotes->at(0).float_market_value_cents, c.float_value) << c.column44;
  }

  QuoteColumns halted("600000");
  // Suspension is judged from these columns all being zero and not from the last price, which
  // stays at 10.50 below.
  for (size_t col : {5, 33, 34, 36, 10, 20}) halted.set(col, "0");
  halted.set(3, "10.50").set(47, "--").set(48, "-1");
  auto quotes = parse_quote_reply(gb18030(quote_line(sym("sh600000"), halted)));
  ASSERT_TRUE(quotes);
  EXPECT_TRUE(quotes->at(0).suspended);
  EXPECT_EQ(quotes->at(0).last_scaled, 1050);
  EXPECT_EQ(quotes->at(0).limit_up_scaled, std::nullopt);
  EXPECT_EQ(quotes->at(0).limit_down_scaled, std::nullopt);

  // Any one of them trading is enough to be live.
  halted.set(20, "5");
  // Column 20 alone is now above zero, with the other five still at zero.
  EXPECT_FALSE(parse_quote_reply(gb18030(quote_line(sym("sh600000"), halted)))->at(0).suspended);
}

TEST(QuoteReplyTest, FailuresFailTheWholeReply) {
  const std::string good = quote_line(sym("sh600000"), QuoteColumns("600000"));
  // One column is removed from the end, which makes the line too short to be a quote.
  QuoteColumns short_line("600001");
  short_line.cells.pop_back();
  struct Case {
    std::string body;  // UTF-8; encoded to GB18030 unless `raw`
    std::string display;
    bool raw = false;
  };
  // A valid line does not rescue the reply: one broken quote after it fails everything. A line
  // whose code column disagrees with its key counts as having invalid columns. A value too large
  // for its scaled integer gives the same message as an unreadable decimal.
  const Case cases[] = {
      {"", "invalid qt payload: missing quote assignments"},
      {kClockLine, "invalid qt payload: missing quote assignments"},
      {"v_pv_none_match=\"0\";\n", "invalid qt payload: missing quote assignments"},
      {good + quote_line(sym("sh600001"), short_line), "invalid qt payload: 600001.SH: invalid quote columns"},
      {quote_line(sym("sh600001"), QuoteColumns("600000")), "invalid qt payload: 600001.SH: invalid quote columns"},
      {quote_line(sym("sh600000"), QuoteColumns("600000").set(30, "2024050610300")),
       "invalid qt payload: 600000.SH: invalid exchange timestamp"},
      {quote_line(sym("sh600000"), QuoteColumns("600000").set(30, "20240230103000")),
       "invalid qt payload: 600000.SH: invalid exchange timestamp"},
      {quote_line(sym("sh600000"), QuoteColumns("600000").set(3, "10.5x")), "invalid decimal price or amount: 10.5x"},
      {quote_line(sym("sh600000"), QuoteColumns("600000").set(3, "-0.01")), "invalid qt payload: negative value -0.01"},
      {quote_line(sym("sh600000"), QuoteColumns("600000").set(44, "-2")), "invalid qt payload: negative value -2"},
      // A padded optional column is named as it stood, blanks included.
      {quote_line(sym("sh600000"), QuoteColumns("600000").set(45, " -2.5 ")),
       "invalid qt payload: negative value  -2.5 "},
      {quote_line(sym("sh600000"), QuoteColumns("600000").set(57, "99999999999999999")),
       "invalid decimal price or amount: 99999999999999999"},
      {good + "v_sh600000=\"\xC6\";", "invalid qt payload: invalid GB18030", true},
  };
  for (const auto& c : cases) {
    // A raw body skips the encoder, so its stray lead byte reaches the parser unchanged.
    auto quotes = parse_quote_reply(c.raw ? c.body : gb18030(c.body));
    ASSERT_FALSE(quotes) << c.display;
    EXPECT_EQ(quotes.error().display(), c.display);
  }
}

TEST(QuoteReplyTest, NothingMatchedIsAnEmptyList) {
  // Only the value "1" says that nothing matched; with "0" the same line counts as missing
  // assignments in the test above.
  auto quotes = parse_quote_reply(gb18030("v_pv_none_match=\"1\";\n"));
  ASSERT_TRUE(quotes) << quotes.error().display();
  EXPECT_TRUE(quotes->empty());
}

TEST(MarketStatTest, ClockAndIndexFromOneReply) {
  // One body serves both parsers, so a single request can supply the clock and the index quote.
  const std::string body = gb18030(kClockLine + index_line("20240506103000") + "\r\n");
  auto clock = parse_market_stat(body);
  ASSERT_TRUE(clock) << clock.error().display();
  EXPECT_EQ(clock->beijing_time, testing::dt("2024-05-06 10:30:05"));
  // This date comes from the index line and not from the marketStat timestamp.
  EXPECT_EQ(clock->latest_trade_date, testing::day("2024-05-06"));
  EXPECT_EQ(clock->sh, ExchangeState::open);
  EXPECT_EQ(clock->sz, ExchangeState::closed);
  auto quotes = parse_quote_reply(body);
  ASSERT_TRUE(quotes);
  ASSERT_EQ(quotes->size(), 1u);
  EXPECT_EQ(quotes->at(0).instrument.kind, InstrumentKind::index);

  // The index date may lag the clock (a holiday), never lead it.
  auto lagging = parse_market_stat(gb18030(kClockLine + index_line("20240430150000")));
  ASSERT_TRUE(lagging);
  EXPECT_EQ(lagging->latest_trade_date, testing::day("2024-04-30"));
}

TEST(MarketStatTest, EveryFailureNamesItsCause) {
  auto stat = [](std::string_view value) { return assignment("marketStat", value); };
  struct Case {
    std::string body;
    std::string detail;
  };
  // An index date shorter than eight characters is missing, while eight that form no date are
  // invalid. An unknown state is printed in quotes with its own quotes and backslashes escaped. A
  // state needs an underscore on both sides, so SH_open without the last one reads as None.
  const Case cases[] = {
      {index_line(), "missing v_marketStat"},
      {"v_marketStat=unquoted;\n" + index_line(), "missing v_marketStat"},
      {stat("2024-05-06 10:30:05") + index_line(), "missing exchange states"},
      {stat("2024-05-06T10:30:05|SH_open_|SZ_open_") + index_line(), "invalid Beijing timestamp"},
      {stat("2024-5-06 10:30:05|SH_open_|SZ_open_") + index_line(), "invalid Beijing timestamp"},
      {kClockLine, "missing Shanghai index date"},
      {kClockLine + index_line("2024050"), "missing Shanghai index date"},
      {kClockLine + assignment("sh000001", "1~2~3"), "missing Shanghai index date"},
      {kClockLine + index_line("2024x506103000"), "invalid Shanghai index date"},
      {kClockLine + index_line("20240507090000"), "future Shanghai index date"},
      {stat("2024-05-06 10:30:05|SH_pause_|SZ_open_") + index_line(), "SH_Some(\"pause\")"},
      {stat("2024-05-06 10:30:05|SH_\"q\\_|SZ_open_") + index_line(), "SH_Some(\"\\\"q\\\\\")"},
      {stat("2024-05-06 10:30:05|HK_open_|SZ_open_") + index_line(), "SH_None"},
      {stat("2024-05-06 10:30:05|SH_open|SZ_open_") + index_line(), "SH_None"},
      {stat("2024-05-06 10:30:05|SH_close_|SZ_") + index_line(), "SZ_None"},
  };
  for (const auto& c : cases) {
    auto clock = parse_market_stat(gb18030(c.body));
    ASSERT_FALSE(clock) << c.detail;
    EXPECT_EQ(clock.error().display(), "invalid marketStat payload: " + c.detail);
  }
}

TEST(MarketStatTest, InvalidBytesAndLiveStocks) {
  // The byte is appended after encoding, because 0xFF cannot occur in GB18030 text.
  auto bad = parse_market_stat(gb18030(kClockLine) + "\xFF");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().display(), "invalid marketStat payload: invalid GB18030");

  const protocol::MarketClock clock{.beijing_time = testing::dt("2024-05-06 10:30:05"),
                                    .sh = ExchangeState::open,
                                    .sz = ExchangeState::open,
                                    .latest_trade_date = testing::day("2024-05-06")};
  auto quote_of = [](std::string_view vendor_code, QuoteColumns columns) {
    auto quotes = parse_quote_reply(gb18030(quote_line(sym(vendor_code), columns)));
    // ASSERT_TRUE would not compile here, since it returns without a value and this lambda returns
    // a quote.
    EXPECT_TRUE(quotes) << vendor_code;
    return quotes->at(0);
  };
  // The first quote meets every condition. The others each fail one: a fund, an index, an exchange
  // date before the latest trade date, and a last price of zero.
  EXPECT_TRUE(is_live_stock_quote(quote_of("sh600000", QuoteColumns("600000")), clock));
  EXPECT_FALSE(is_live_stock_quote(quote_of("sh510300", QuoteColumns("510300", "f", "ETF")), clock));
  EXPECT_FALSE(is_live_stock_quote(quote_of("sh000001", QuoteColumns("000001", "i", "ZS")), clock));
  EXPECT_FALSE(is_live_stock_quote(quote_of("sh600000", QuoteColumns("600000").set(30, "20240430150000")), clock));
  EXPECT_FALSE(is_live_stock_quote(quote_of("sh600000", QuoteColumns("600000").set(3, "0")), clock));
}

}  // namespace
}  // namespace strovant::market
