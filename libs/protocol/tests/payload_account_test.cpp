/*
 * Pins the exact JSON of the account payloads: fills, monthly results, wallet, defense figures and
 * holdings. Most checks compare whole strings, so key order and the writing of absent values as
 * null are part of what is tested. The field serializers are run inside an object opened by
 * in_object and add their own key to it, while the row and month serializers write a complete
 * object. Stored holding rows are also read back and compared with the original.
 */
#include "protocol/payload_account.hpp"

#include <gtest/gtest.h>

#include "base/json_read.hpp"
#include "payload_testing.hpp"

namespace strovant::protocol {
namespace {

using testing::at;
using testing::date;
using testing::in_object;
using testing::sym;

TEST(PayloadAccountTest, FillRowsPutTheDisplayKeysFirst) {
  // The figures agree with each other: 3502 at scale 1000 is 3.502, times 1000 shares is 3502.00,
  // or 350200 cents. The last argument of at is in nanoseconds, so 3'000'000 is written as .003
  // seconds.
  const FillRow buy{"沪深300ETF", 1000, 7, sym("510300.SH"), date(2024, 3, 1), Side::buy, 1000, 3502,
                    at(2024, 3, 1, 10, 1, 2, 3'000'000), 350200, std::nullopt};
  // Copied from the buy so that only the id, the side and the realized result differ in the
  // expected text.
  FillRow sell = buy;
  sell.id = 8;
  sell.side = Side::sell;
  sell.realized_pnl_cents = -1250;
  EXPECT_EQ(in_object([&](base::JsonWriter& w) { serialize_fills_field(w, std::vector<FillRow>{buy, sell}); }),
            R"({"fills":[{"name":"沪深300ETF","price_scale":1000,"id":7,"symbol":{"exchange":"SH","code":"510300"},)"
            R"("trade_date":"2024-03-01","side":"buy","shares":1000,"price_scaled":3502,)"
            R"("created_at":"2024-03-01T10:01:02.003","turnover_cents":350200,"realized_pnl_cents":null},)"
            R"({"name":"沪深300ETF","price_scale":1000,"id":8,"symbol":{"exchange":"SH","code":"510300"},)"
            R"("trade_date":"2024-03-01","side":"sell","shares":1000,"price_scaled":3502,)"
            R"("created_at":"2024-03-01T10:01:02.003","turnover_cents":350200,"realized_pnl_cents":-1250}]})");
  // Without rows the key is still written, with an empty array.
  EXPECT_EQ(in_object([](base::JsonWriter& w) { serialize_fills_field(w, {}); }), R"({"fills":[]})");
  std::string one;
  base::JsonWriter w(one);
  serialize_fill_row(w, buy);
  // Writing a row directly and through to_json must give the same bytes.
  EXPECT_EQ(one, base::to_json(buy));
}

TEST(PayloadAccountTest, MonthsWriteEveryDayWithNullsForMissingResults) {
  PnlMonth month{2024, 2, -3000, 1, 2, std::nullopt, {}};
  // The first day's attributions, 2000 and -500, add up to its 1500. The second is not a trading
  // day and has no result, yet it keeps its entry, with a null result and an empty attribution
  // list.
  month.days = {PnlDay{date(2024, 2, 1), true, 1500,
                       {PnlAttribution{sym("600000.SH"), 2000}, PnlAttribution{sym("000001.SZ"), -500}}},
                PnlDay{date(2024, 2, 3), false, std::nullopt, {}}};
  std::string out;
  base::JsonWriter w(out);
  serialize_pnl_month(w, month);
  EXPECT_EQ(out, R"({"year":2024,"month":2,"total_pnl_cents":-3000,"winning_days":1,"losing_days":2,)"
                 R"("win_rate_bps":null,"days":[{"date":"2024-02-01","is_trading_day":true,"pnl_cents":1500,)"
                 R"("attributions":[{"symbol":{"exchange":"SH","code":"600000"},"pnl_cents":2000},)"
                 R"({"symbol":{"exchange":"SZ","code":"000001"},"pnl_cents":-500}]},)"
                 R"({"date":"2024-02-03","is_trading_day":false,"pnl_cents":null,"attributions":[]}]})");
  month.win_rate_bps = 3333;
  // A negative year is written as it stands, without padding or clamping.
  month.year = -1;
  EXPECT_TRUE(base::to_json(month).starts_with(R"({"year":-1,"month":2,)"));
  EXPECT_NE(base::to_json(month).find(R"("win_rate_bps":3333,)"), std::string::npos);
  // Takes a span, so part of a month can be written; only the first day may appear under the key.
  EXPECT_EQ(in_object([&](base::JsonWriter& w) { serialize_pnl_days(w, std::span(month.days).first(1)); }),
            R"({"days":[{"date":"2024-02-01","is_trading_day":true,"pnl_cents":1500,)"
            R"("attributions":[{"symbol":{"exchange":"SH","code":"600000"},"pnl_cents":2000},)"
            R"({"symbol":{"exchange":"SZ","code":"000001"},"pnl_cents":-500}]}]})");
}

TEST(PayloadAccountTest, WalletDefenseAndEnumerationEntries) {
  const Wallet wallet{3, 12345600, -2300, 4500, -100};
  // The target distance is given, not computed here: (1200 - 1050) / 1050 is 1428.57 basis points,
  // rounded to 1429. With no stop price there is no stop distance either.
  const DefenseView no_stop{1050, std::nullopt, std::nullopt, 1200, std::nullopt, 1429};
  // The calls share one open object, so the keys appear in call order. The wallet takes its key
  // from the caller, while the other fields bring their own.
  EXPECT_EQ(in_object([&](base::JsonWriter& w) {
              serialize_wallet_field(w, "overview", wallet);
              serialize_defense_field(w, no_stop);
              serialize_side_field(w, Side::sell);
              serialize_purpose_field(w, Purpose::swing_t);
              serialize_stop_basis_field(w, StopBasis::centre_zg);
            }),
            R"({"overview":{"holding_count":3,"total_market_value_cents":12345600,"daily_pnl_cents":-2300,)"
            R"("floating_pnl_cents":4500,"realized_pnl_cents":-100},"defense":{"last_price_scaled":1050,)"
            R"("stop_price_scaled":null,"stop_basis":null,"target_price_scaled":1200,"stop_distance_bps":null,)"
            R"("target_distance_bps":1429},"side":"sell","purpose":"swing_t","stop_basis":"centre_zg"})");
  // An absent value still writes its key, with null.
  EXPECT_EQ(in_object([](base::JsonWriter& w) {
              serialize_defense_field(w, std::nullopt);
              serialize_stop_basis_field(w, std::nullopt);
            }),
            R"({"defense":null,"stop_basis":null})");
}

TEST(PayloadAccountTest, HoldingRowsWriteAndReadTheirStoredForm) {
  HoldingDetailRow row{sym("600000.SH"), 1000, 0, 1050, std::nullopt, std::nullopt, 980, StopBasis::manual,
                       std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  const std::string json = base::to_json(row);
  EXPECT_EQ(json, R"({"symbol":{"exchange":"SH","code":"600000"},"total_shares":1000,"avail_shares":0,)"
                  R"("average_buy_price_scaled":1050,"last_price_scaled":null,"weight_bps":null,)"
                  R"("stop_price_scaled":980,"stop_basis":"manual","stop_distance_bps":null,"daily_pnl_cents":null,)"
                  R"("floating_pnl_cents":null,"floating_pnl_bps":null})");
  auto back = base::read_json_text<HoldingDetailRow>(json);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, row);
  // An empty array is taken as the positional form with no elements, so the error speaks of length
  // and not of a wrong type.
  auto wrong = base::read_json_text<HoldingDetailRow>("[]");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message, "invalid length 0, expected struct HoldingDetailRow with 12 elements");
}

TEST(PayloadAccountTest, HoldingViewsWriteTheDisplayKeysTheHoldingsFiguresThenThesisPlanAndSummary) {
  // The derived figures fit the prices: the stop distance is (1100 - 980) / 1100, or 1091 basis
  // points, and the floating result is 0.50 on 1000 shares, or 50000 cents, which is 476 basis
  // points of the 1050 average.
  HoldingDetailRow row{sym("600000.SH"), 1000, 600, 1050, 1100, 10000, 980, StopBasis::manual,
                       1091, 5000, 50000, 476};
  const Instrument instrument = instrument_from_symbol(sym("600000.SH"), "浦发银行");
  const PositionThesis thesis{sym("600000.SH"), Period::min30, "三买", Purpose::main_trend, "新高", "破中枢",
                              at(2024, 5, 6, 10, 0, 0, 0)};
  const MonitorPlan plan{sym("600000.SH"), Period::day, 980, StopBasis::manual, std::nullopt};

  // The name and price scale come from the instrument and the figures from the row. A missing
  // thesis or plan is written as null, not left out.
  const HoldingView bare = holding_view(row, instrument, std::nullopt, std::nullopt, "日线 上涨");
  EXPECT_EQ(base::to_json(bare),
            R"({"name":"浦发银行","price_scale":100,"symbol":{"exchange":"SH","code":"600000"},"total_shares":1000,)"
            R"("avail_shares":600,"average_buy_price_scaled":1050,"last_price_scaled":1100,"weight_bps":10000,)"
            R"("stop_price_scaled":980,"stop_basis":"manual","stop_distance_bps":1091,"daily_pnl_cents":5000,)"
            R"("floating_pnl_cents":50000,"floating_pnl_bps":476,"thesis":null,"monitor_plan":null,)"
            R"("structure_summary":"日线 上涨"})");

  const HoldingView full = holding_view(row, instrument, thesis, plan, "");
  // Only the start of each nested object is searched for, enough to show that it is written in
  // place of null and opens with its own symbol.
  const std::string json = base::to_json(full);
  EXPECT_NE(json.find(R"("thesis":{"symbol":{"exchange":"SH","code":"600000"},"entry_period":"30m",)"),
            std::string::npos)
      << json;
  EXPECT_NE(json.find(R"("monitor_plan":{"symbol":{"exchange":"SH","code":"600000"},"period":"1d",)"),
            std::string::npos)
      << json;
}

}  // namespace
}  // namespace strovant::protocol
