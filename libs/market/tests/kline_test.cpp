/*
 * Checks how a vendor's K-line reply becomes bars and dividend rows, along with two helpers that
 * read bonus-share text and derive trade dates. Reply cases usually build their text with page(),
 * pass it to parse_kline_reply with a symbol, a period and the key of the wanted array, then
 * compare scaled integers or the exact error text. The period also picks the error prefix:
 * newfqkline for daily pages, mkline for minute pages. Stock prices are held in hundredths and
 * amounts in cents, while volume is turned from lots of 100 into shares unless the board already
 * counts shares.
 */
#include "market/kline.hpp"

#include <gtest/gtest.h>

#include <string>

#include "vendor_fixtures.hpp"

namespace strovant::market {
namespace {

using protocol::Period;
using testing::dt;
using testing::sym;

// {"code":0,"msg":"","data":{"{code}":{"{key}":[{bars}]}}}
std::string page(std::string_view vendor_code, std::string_view key, std::string_view bars) {
  // The parts are pasted in without escaping, so a case can pass broken text on purpose, and an
  // empty bars argument gives an empty array. No blanks or line breaks are added, which keeps the
  // reply in the compact form that CompactRepliesReadAsTheirDocumentDoes relies on.
  return R"({"code":0,"msg":"","data":{")" + std::string(vendor_code) + R"(":{")" + std::string(key) + R"(":[)" +
         std::string(bars) + "]}}}";
}

// The vendor writes the market first, so a page for this symbol must be keyed sh600000; under
// another code the parser reports the array as missing.
const protocol::Symbol kBank = sym("600000.SH");

TEST(KlineReplyTest, DailyBarsWithAmountsAndStringOrNumberColumns) {
  // Columns run date, open, close, high, low, volume, ex-right record, one whose content does not
  // matter here ("x" or null), then amount. The second bar mixes plain numbers, an exponent and
  // nulls to show that both spellings of a scalar are accepted.
  const std::string body = page("sh600000", "day",
                                R"(["2024-05-06","7.10","7.20","7.25","7.05","1234",{},"x","8765.4"],)"
                                R"(["2024-05-07",7.2,7.1,7.3e0,7.0,1000,null,null,12])");
  // qfqday falls back to day when the reply has no qfqday array.
  auto parsed = parse_kline_reply(body, kBank, Period::day, "qfqday");
  // This must stop the test on failure, because reading parsed->bars from an expected that holds
  // an error is undefined behaviour.
  ASSERT_TRUE(parsed) << parsed.error().display();
  ASSERT_EQ(parsed->bars.size(), 2u);
  // A daily date is stamped with 15:00:00. The price 7.10 becomes 710, 1234 lots become 123,400
  // shares, and 8765.4 is in units of 10,000 yuan: 8765.4 × 10,000 × 100 = 8,765,400,000 cents.
  EXPECT_EQ(parsed->bars[0], (protocol::RawBar{.symbol = kBank,
                                               .period = Period::day,
                                               .dt = dt("2024-05-06 15:00:00"),
                                               .open_scaled = 710,
                                               .close_scaled = 720,
                                               .high_scaled = 725,
                                               .low_scaled = 705,
                                               .volume_shares = 123'400,
                                               .amount_cents = 8'765'400'000}));
  EXPECT_EQ(parsed->bars[1].open_scaled, 720);
  EXPECT_EQ(parsed->bars[1].high_scaled, 730);
  // The bare number 12 takes the same scale as a quoted one: 12 × 10,000 yuan × 100 = 12,000,000
  // cents.
  EXPECT_EQ(parsed->bars[1].amount_cents, 12'000'000);
  // Neither an empty object nor a null in column 6 makes a dividend row.
  EXPECT_TRUE(parsed->dividends.empty());

  // Weekly pages use their own key; the star board's volume is in shares.
  auto weekly = parse_kline_reply(page("sh688001", "week", R"(["2024-05-10","30","31","32","29","777",{},0,"1"])"),
                                  sym("688001.SH"), Period::week, "week");
  ASSERT_TRUE(weekly) << weekly.error().display();
  // 777 stays 777; the lot factor would have made it 77,700.
  EXPECT_EQ(weekly->bars.at(0).volume_shares, 777);
  EXPECT_EQ(weekly->bars.at(0).dt, dt("2024-05-10 15:00:00"));
}

TEST(KlineReplyTest, MinuteBarsAndTheOpeningWidening) {
  // The high and low fields are compared only when ok is true, so failing rows leave them at zero.
  struct Case {
    Period period;
    std::string key;
    std::string bar;  // open close high low
    bool ok;
    int64_t high = 0;
    int64_t low = 0;
  };
  // Widening moves just the side that the open crosses. An open of 10.80 over a high of 10.60
  // lifts the high to 1080 and leaves the low at 1010; an open of 10.00 under a low of 10.10 drops
  // the low to 1000 and leaves the high at 1060. The first bar is known by its time, 10:00 for 30
  // minutes and 09:35 for 5 minutes, so the same prices at 10:30 or 09:40 are refused.
  const Case cases[] = {
      // First 30m and 5m bars may leave the open outside their range: widened.
      {Period::min30, "m30", R"(["202405061000","10.80","10.50","10.60","10.10","100"])", true, 1080, 1010},
      {Period::min30, "m30", R"(["202405061000","10.00","10.50","10.60","10.10","100"])", true, 1060, 1000},
      {Period::min5, "m5", R"(["202405060935","10.80","10.50","10.60","10.10","100"])", true, 1080, 1010},
      // Only when the close lies inside the range and prices are positive.
      {Period::min30, "m30", R"(["202405061000","10.80","10.70","10.60","10.10","100"])", false},
      {Period::min30, "m30", R"(["202405061000","0","10.50","10.60","10.10","100"])", false},
      // No other bar, and no 1m bar, is widened.
      {Period::min30, "m30", R"(["202405061030","10.80","10.50","10.60","10.10","100"])", false},
      {Period::min5, "m5", R"(["202405060940","10.80","10.50","10.60","10.10","100"])", false},
      {Period::min1, "m1", R"(["202405060931","10.80","10.50","10.60","10.10","100"])", false},
      {Period::min1, "m1", R"([202405060931,10.50,10.50,10.60,10.10,100])", true, 1060, 1010},
      {Period::min1, "m1", R"(["202405060931","10.50","10.50","10.60","0","100"])", false},
  };
  for (const auto& c : cases) {
    auto parsed = parse_kline_reply(page("sh600000", c.key, c.bar), kBank, c.period, c.key);
    // Comparing the outcome first guards both branches below: at(0) needs a parsed page and
    // error() needs a failed one.
    ASSERT_EQ(parsed.has_value(), c.ok) << c.bar << (parsed ? "" : ": " + parsed.error().display());
    if (c.ok) {
      const auto& bar = parsed->bars.at(0);
      EXPECT_EQ(bar.high_scaled, c.high) << c.bar;
      EXPECT_EQ(bar.low_scaled, c.low) << c.bar;
      // These minute bars have six columns and no amount, which is kept as unknown and not as
      // zero.
      EXPECT_EQ(bar.amount_cents, std::nullopt);
      EXPECT_EQ(bar.volume_shares, 10'000);
    } else {
      // Only the start is compared, since the bar time at the end differs from case to case.
      EXPECT_TRUE(parsed.error().display().starts_with("invalid mkline payload: 600000.SH: inconsistent bar at "))
          << parsed.error().display();
    }
  }
}

TEST(KlineReplyTest, EveryFailureNamesItsCause) {
  // One valid bar, joined to itself further down to make a repeated date.
  const std::string good = R"(["2024-05-06","7.10","7.20","7.25","7.05","1234",{},"x","8765.4"])";
  auto daily = [](std::string_view bars) { return page("sh600000", "day", bars); };
  // The display field is the whole message, so a change in wording, prefix or symbol breaks the
  // case.
  struct Case {
    std::string body;
    Period period;
    std::string key;
    std::string display;
  };
  // When both qfqday and day are unusable, the error names the key that was asked for. Success
  // needs the integer 0: the codes 0.0 and "0" fail, and so does a reply without a code. In the
  // message object the later "b" replaces the earlier one and keys come out sorted; a reply with
  // no message prints null. Bars must be strictly ascending in time, so a repeated date fails as
  // well as a step back, and the error names the later bar in the array.
  const Case cases[] = {
      {R"({"code":0,"data":{"sh600000":{}}})", Period::day, "qfqday",
       "invalid newfqkline payload: 600000.SH: missing qfqday array"},
      {R"({"code":0,"data":{"sh600000":{"qfqday":{},"day":"x"}}})", Period::day, "qfqday",
       "invalid newfqkline payload: 600000.SH: missing qfqday array"},
      {R"({"code":0,"data":{"sz000001":{"day":[]}}})", Period::day, "day",
       "invalid newfqkline payload: 600000.SH: missing day array"},
      {R"({"code":0})", Period::min5, "m5", "invalid mkline payload: 600000.SH: missing m5 array"},
      // A non-zero code fails with the vendor's message as compact JSON.
      {R"({"code":1,"msg":"bad param"})", Period::day, "day", R"(invalid newfqkline payload: 600000.SH: "bad param")"},
      {R"({"code":0.0,"msg":"x"})", Period::day, "day", R"(invalid newfqkline payload: 600000.SH: "x")"},
      {R"({"code":"0","msg":"x"})", Period::day, "day", R"(invalid newfqkline payload: 600000.SH: "x")"},
      {R"({"msg":{"b":[1,"测"],"a":"\u0001","b":2}})", Period::min30, "m30",
       R"(invalid mkline payload: 600000.SH: {"a":"\u0001","b":2})"},
      {R"([1,2])", Period::day, "day", "invalid newfqkline payload: 600000.SH: null"},
      // Bars.
      {daily(R"("2024-05-06")"), Period::day, "day", "invalid newfqkline payload: expected bar array"},
      {daily("[]"), Period::day, "day", "invalid newfqkline payload: missing scalar at column 0"},
      {daily(R"(["2024-05-06","7.10",{},"7.25","7.05","1234",{},"x","1"])"), Period::day, "day",
       "invalid newfqkline payload: missing scalar at column 2"},
      {daily(R"(["2024-05-06","7.10","7.20","7.25","7.05","1234",{},"x"])"), Period::day, "day",
       "invalid newfqkline payload: missing scalar at column 8"},
      {daily(R"(["2024-05-06","7.10","7.20","7.25","7.05",true,{},"x","1"])"), Period::day, "day",
       "invalid newfqkline payload: missing scalar at column 5"},
      {daily(R"(["2024/05/06","7.10","7.20","7.25","7.05","1",{},"x","1"])"), Period::day, "day",
       "invalid newfqkline payload: invalid bar date 2024/05/06"},
      {page("sh600000", "m1", R"(["2024050609","7","7","7","7","1"])"), Period::min1, "m1",
       "invalid mkline payload: invalid bar date 2024050609"},
      {daily(R"(["2024-05-06","7.1O","7.20","7.25","7.05","1",{},"x","1"])"), Period::day, "day",
       "invalid decimal price or amount: 7.1O"},
      {daily(R"(["2024-05-06","7.10","7.20","7.25","-7.05","1",{},"x","1"])"), Period::day, "day",
       "invalid newfqkline payload: negative value -7.05"},
      {daily(R"(["2024-05-06","7.10","7.20","7.25","7.05","-1",{},"x","1"])"), Period::day, "day",
       "invalid newfqkline payload: negative value -1"},
      {daily(R"(["2024-05-06","7.10","7.20","7.25","7.05","1",{},"x","-1"])"), Period::day, "day",
       "invalid newfqkline payload: negative value -1"},
      // Consistency and order.
      {daily(R"(["2024-05-06","7.30","7.20","7.25","7.05","1",{},"x","1"])"), Period::day, "day",
       "invalid newfqkline payload: 600000.SH: inconsistent bar at 2024-05-06 15:00:00"},
      {daily(R"(["2024-05-06","7.10","7.00","7.25","7.05","1",{},"x","1"])"), Period::day, "day",
       "invalid newfqkline payload: 600000.SH: inconsistent bar at 2024-05-06 15:00:00"},
      {daily(good + "," + good), Period::day, "day",
       "invalid newfqkline payload: 600000.SH: inconsistent bar at 2024-05-06 15:00:00"},
      {page("sh600000", "m5",
            R"(["202405061000","7","7","7","7","1"],["202405060955","7","7","7","7","1"])"),
       Period::min5, "m5", "invalid mkline payload: 600000.SH: inconsistent bar at 2024-05-06 09:55:00"},
      // Ex-right records.
      {daily(R"(["2024-05-06","7.10","7.20","7.25","7.05","1",{"cqr":"2024-05-07"},"x","1"])"), Period::day, "day",
       "invalid newfqkline payload: 600000.SH: invalid ex-date at 2024-05-06 15:00:00"},
      {daily(R"(["2024-05-06","7.10","7.20","7.25","7.05","1",{"fh_sh":"1"},"x","1"])"), Period::day, "day",
       "invalid newfqkline payload: 600000.SH: invalid ex-date at 2024-05-06 15:00:00"},
      {daily(R"(["2024-05-06","7.10","7.20","7.25","7.05","1",{"cqr":"2024-05-06","FHcontent":"10送x股"},"x","1"])"),
       Period::day, "day", "invalid newfqkline payload: invalid bonus shares: 送x股"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_kline_reply(c.body, kBank, c.period, c.key);
    // A case that parses by mistake must stop here, as error() may not be called on a value.
    ASSERT_FALSE(parsed) << c.body;
    EXPECT_EQ(parsed.error().display(), c.display) << c.body;
  }
}

// Compact replies are read straight off the text, anything else through the JSON document: a trailing
// newline sends the same reply the second way, and both must give the same page or the same error.
TEST(KlineReplyTest, CompactRepliesReadAsTheirDocumentDoes) {
  // Column 7 holds "0.00" here, whereas other tests put "x" there.
  const std::string good = R"(["2024-05-06","7.10","7.20","7.25","7.05","1234",{},"0.00","8765.4"])";
  auto daily = [](std::string_view bars) { return page("sh600000", "day", bars); };
  // The defaults describe a daily page for kBank, so most rows give only a body and the others
  // override what they change.
  struct Case {
    std::string body;
    protocol::Symbol symbol = kBank;
    Period period = Period::day;
    std::string key = "day";
  };
  // No expected values are listed, because each row is checked against its own second reading.
  // Rows may therefore succeed or fail, as long as both readings do the same.
  const Case cases[] = {
      {daily(good + R"(,["2024-05-07","7.2","7.105","7.3","7.1049","0.5",{},"0.00","12345678.123456"])")},
      // Rounding at the scale's last digit, leading zeros, a bare dot, more digits than a price keeps.
      {daily(R"(["2024-05-06","007.10","7.","7.999","0.005","1.005",{},"0.00","0.0000005"])")},
      {daily(R"(["2024-05-06","7.10","7.20","7.25","7.05","1234",[],"0.00","8765.4","extra"])")},
      // Text the plain reading leaves to the decimal reader: signs, blanks, many whole digits, exponents.
      {daily(R"(["2024-05-06","+7.10"," 7.20","7.25","7.05","1234",{},"0.00","1234567890123.5"])")},
      {daily(R"(["2024-05-06","7.10","7.20","7.25","7.05","99999999999999999999",{},"0.00","1"])")},
      {daily(R"(["2024-05-06","7.10","7.20","7.25","7.05","1e3",{},"0.00","1"])")},
      {daily(R"(["2024-05-06",".5","7.20","7.25","7.05","1",{},"0.00","1"])")},
      {daily(R"(["2024-05-06","7.10","7.20","7.25","7.05","-0",{},"0.00","1"])")},
      // Bad bars: the first one decides, as long as the rest of the text is well formed.
      {daily(R"(["2024-05-06","7.30","7.20","7.25","7.05","1",{},"x","1"],["bad"])")},
      {daily(good + "," + good)},
      {daily(R"(["2024-05-06","7.30","7.20","7.25","7.05","1",{},"x","1"],["a\"b"])")},
      {daily(R"(["2024-05-06","7.30","7.20","7.25","7.05","1",{},"x","1"],[)")},
      {daily(R"(["2024-05-06","7.10","7.20","7.25","7.05","1",{},"x"])")},
      {daily("[]")},
      {daily("")},
      // Another key, another symbol's code, a fund's three decimals, the star board's shares, minutes.
      {daily(good), kBank, Period::day, "qfqday"},
      {page("sz000001", "day", good)},
      {page("sh510300", "qfqday", R"(["2024-05-06","3.5105","3.52","3.53","3.50","100",{},"0.00","5"])"),
       sym("510300.SH"), Period::day, "qfqday"},
      {page("sh688001", "week", R"(["2024-05-10","30","31","32","29","777",{},"0","1"])"), sym("688001.SH"),
       Period::week, "week"},
      {page("sh600000", "m30",
            R"(["202405061000","10.80","10.50","10.60","10.10","100"],["202405061030","10.5","10.5","10.5","10.5","0"])"),
       kBank, Period::min30, "m30"},
      {page("sh600000", "m5", R"(["202405060935","7","7","7","7"])"), kBank, Period::min5, "m5"},
      {R"({"code":0,"msg":"","data":{"sh600000":{"day":[],"qt":{}}}})"},
      {R"({"code":0,"msg":"ok","data":{"sh600000":{"day":[]}}} )"},
  };
  // Folds any error into nullopt, so one comparison covers both the page contents and whether
  // parsing succeeded. Error texts are compared separately below.
  auto outcome = [](const std::expected<KlinePage, MarketError>& parsed) {
    return parsed ? std::optional(*parsed) : std::nullopt;
  };
  for (const auto& c : cases) {
    auto compact = parse_kline_reply(c.body, c.symbol, c.period, c.key);
    // The added newline changes nothing in the JSON itself, so a difference between the two
    // results can only come from the reading path.
    auto document = parse_kline_reply(c.body + "\n", c.symbol, c.period, c.key);
    EXPECT_EQ(outcome(compact), outcome(document)) << c.body;
    // If just one side failed, the comparison above has already reported it, and calling error()
    // on the other would be undefined.
    if (!compact && !document) {
      EXPECT_EQ(compact.error().display(), document.error().display()) << c.body;
    }
  }
  // The reading itself, not only its agreement.
  auto read = parse_kline_reply(daily(R"(["2024-05-06","7.10","7.","7.999","6.995","1.005",{},"0.00","0.0000005"])"),
                                kBank, Period::day, "day");
  // Two readings could agree on a wrong number, so these values are fixed. Halves round away from
  // zero on the decimal text: 7.999 gives 800, 6.995 gives 700, 1.005 lots are 100.5 shares and
  // give 101, and 0.0000005 × 1,000,000 is half a cent and gives 1. Going through a double would
  // break this, since 1.005 × 100 falls just below 100.5 and would round to 100.
  ASSERT_TRUE(read) << read.error().display();
  EXPECT_EQ(read->bars.at(0).close_scaled, 700);
  EXPECT_EQ(read->bars.at(0).high_scaled, 800);
  EXPECT_EQ(read->bars.at(0).low_scaled, 700);
  EXPECT_EQ(read->bars.at(0).volume_shares, 101);
  EXPECT_EQ(read->bars.at(0).amount_cents, 1);
}

TEST(KlineReplyTest, MalformedJsonIsAJsonErrorWithItsPosition) {
  // In turn: no text, an unclosed object, text after the end, a bare word, and a byte that is not
  // valid UTF-8.
  for (const char* body : {"", "{", R"({"code":0} x)", "{\n  \"code\": 0,\n  oops\n}", "[\"\xFF\"]"}) {
    auto parsed = parse_kline_reply(body, kBank, Period::day, "day");
    ASSERT_FALSE(parsed) << body;
    // The kind is asserted before as_json() is dereferenced on the next line.
    ASSERT_EQ(parsed.error().kind(), MarketError::Kind::Json) << body;
    EXPECT_GE(parsed.error().as_json()->line, 1u) << body;
  }
  auto third_line = parse_kline_reply("{\n  \"code\": 0,\n  oops\n}", kBank, Period::day, "day");
  // Lines and columns count from 1: "oops" stands on the third line after two blanks, so its
  // position is 3, 3.
  EXPECT_EQ(third_line.error().as_json()->line, 3u);
  EXPECT_EQ(third_line.error().as_json()->column, 3u);

  // The brackets balance, so the text is well formed; it is the depth of 200 that must be refused
  // as a JSON error.
  std::string deep(200, '[');
  deep += std::string(200, ']');
  auto nested = parse_kline_reply(deep, kBank, Period::day, "day");
  ASSERT_FALSE(nested);
  EXPECT_EQ(nested.error().kind(), MarketError::Kind::Json);
}

TEST(KlineReplyTest, ExRightRecordsOnDailyPagesOnly) {
  // An ex-date may be earlier than its bar, as on 2024-05-08, but the failure cases above show
  // that a later one is rejected. The empty object on 2024-05-07 and the array on 2024-05-10 yield
  // bars without dividends.
  const std::string bars =
      R"(["2024-05-06","7.10","7.20","7.25","7.05","1",{"cqr":"2024-05-06","fh_sh":"2.5","FHcontent":"10送3股,10转增2股派2.5元"},"x","1"],)"
      R"(["2024-05-07","7.10","7.20","7.25","7.05","1",{},"x","1"],)"
      R"(["2024-05-08","7.10","7.20","7.25","7.05","1",{"cqr":"2024-05-01","fh_sh":1.25},"x","1"],)"
      R"(["2024-05-09","7.10","7.20","7.25","7.05","1",{"cqr":"2024-05-09","fh_sh":"","FHcontent":7},"x","1"],)"
      R"(["2024-05-10","7.10","7.20","7.25","7.05","1",[1],"x","1"])";
  auto parsed = parse_kline_reply(page("sh600000", "qfqday", bars), kBank, Period::day, "qfqday");
  ASSERT_TRUE(parsed) << parsed.error().display();
  EXPECT_EQ(parsed->bars.size(), 5u);
  // Rows follow the order of the bars and not of the ex-dates. In the first, 送3 and 转增2 add up to
  // 5 shares per ten while the cash part adds nothing. A numeric 1.25 is kept as text, an empty
  // fh_sh becomes "0", and a content that is not a string counts as empty.
  const std::vector<store::DividendRow> expected = {
      {kBank, testing::day("2024-05-06"), "2.5", 5.0, "10送3股,10转增2股派2.5元"},
      {kBank, testing::day("2024-05-01"), "1.25", 0.0, ""},
      {kBank, testing::day("2024-05-09"), "0", 0.0, ""},
  };
  EXPECT_EQ(parsed->dividends, expected);

  // A minute page never reads column 6.
  auto minutes = parse_kline_reply(
      page("sh600000", "m1", R"(["202405060931","7","7","7","7","1",{"cqr":"2099-01-01"}])"), kBank, Period::min1,
      "m1");
  // The ex-date in 2099 would fail a daily page, so success here proves the column is skipped.
  ASSERT_TRUE(minutes) << minutes.error().display();
  EXPECT_TRUE(minutes->dividends.empty());
}

TEST(BonusSharesTest, GrammarOfTheContentText) {
  struct Case {
    std::string content;
    std::optional<double> shares;  // none: fails with `rest`
    std::string rest = "";
  };
  // The text is cut at commas and semicolons, half or full width, and the amounts after 送, 转 or 转增
  // are summed: 1e1 and .5 give 10.5, with the 20送3 segment left out. Amounts must be finite,
  // non-negative decimals, so inf, -1 and 0x1 all fail.
  const Case cases[] = {
      {"10送3股,10转增2股", 5.0},
      {"10转4.5股", 4.5},
      {"10派2元", 0.0},
      {"", 0.0},
      {"10送 3 股；10转2股派1元", 5.0},      // full-width semicolon, blanks inside trimmed
      {" 10转增1e1股，10送.5股;20送3股", 10.5},  // full-width comma; a segment not "10…" is ignored
      {"10送3", 3.0},                          // no 股: the amount runs to the end
      {"10送+2股", 2.0},
      {"10送x股", std::nullopt, "送x股"},
      {"10送-1股", std::nullopt, "送-1股"},
      {"10送inf股", std::nullopt, "送inf股"},
      {"10转增股", std::nullopt, "转增股"},
      {"10送0x1股", std::nullopt, "送0x1股"},
  };
  for (const auto& c : cases) {
    auto shares = parse_bonus_shares(c.content);
    if (c.shares) {
      ASSERT_TRUE(shares) << c.content << ": " << shares.error().display();
      EXPECT_DOUBLE_EQ(*shares, *c.shares) << c.content;
    } else {
      ASSERT_FALSE(shares) << c.content;
      // The message quotes the failing segment without its leading 10, and carries the daily
      // prefix even when the helper is called directly.
      EXPECT_EQ(shares.error().display(), "invalid newfqkline payload: invalid bonus shares: " + c.rest);
    }
  }
}

TEST(TradeDatesTest, ShanghaiCompositeDailyBarsWithinTheCachedRange) {
  // The clock stands on 2024-05-07 but the latest trade date is still the day before, so a bar
  // dated 2024-05-07 must not count yet.
  const protocol::MarketClock clock{.beijing_time = dt("2024-05-07 10:00:00"),
                                    .latest_trade_date = testing::day("2024-05-06")};
  EXPECT_EQ(daily_origin(), testing::day("2024-03-01"));
  // Prices and volume keep their defaults, as just the symbol, period and date matter here.
  auto bar = [](std::string_view s, Period p, std::string_view date) {
    return protocol::RawBar{.symbol = sym(s), .period = p, .dt = dt(std::string(date) + " 15:00:00")};
  };
  // Three dates survive from eight bars. One 2024-05-06 is a repeat, 2024-02-29 precedes the
  // origin, 2024-05-07 is past the latest trade date, one bar belongs to the Shenzhen code with
  // the same digits, and one is weekly.
  const std::vector<protocol::RawBar> bars = {
      bar("000001.SH", Period::day, "2024-05-06"), bar("000001.SH", Period::day, "2024-04-30"),
      bar("000001.SH", Period::day, "2024-05-06"), bar("000001.SH", Period::day, "2024-02-29"),
      bar("000001.SH", Period::day, "2024-05-07"), bar("000001.SZ", Period::day, "2024-05-02"),
      bar("000001.SH", Period::week, "2024-05-03"), bar("000001.SH", Period::day, "2024-03-01"),
  };
  // The result is ascending and free of repeats whatever the input order, and both ends of the
  // range are included.
  EXPECT_EQ(trade_dates_from_index_bars(bars, clock),
            (std::vector<base::Date>{testing::day("2024-03-01"), testing::day("2024-04-30"), testing::day("2024-05-06")}));
  // The latest trade date is added even when no bar confirms it.
  EXPECT_EQ(trade_dates_from_index_bars({}, clock), std::vector<base::Date>{testing::day("2024-05-06")});
  const protocol::MarketClock early{.latest_trade_date = testing::day("2024-02-29")};
  // That addition obeys the lower bound too: 2024-02-29 lies before the origin, so the list stays
  // empty.
  EXPECT_TRUE(trade_dates_from_index_bars({}, early).empty());
}

}  // namespace
}  // namespace strovant::market
