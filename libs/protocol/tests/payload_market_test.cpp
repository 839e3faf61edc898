/*
 * Checks the JSON of quotes, bars, the market clock, instruments and the small optional-field
 * writers against exact text. Most checks run a field writer inside in_object, which supplies the
 * surrounding braces; others write a bare value through a JsonWriter or call base::to_json. The
 * inputs favour the edges: names that need escaping, integers at the limits of 64 bits, fractions
 * of a second and floats that are not finite. One shared quote feeds the first test, and its
 * literals must change together with it.
 */
#include "protocol/payload_market.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "payload_testing.hpp"

namespace strovant::protocol {
namespace {

using testing::at;
using testing::date;
using testing::in_object;
using testing::sym;

// Builds a quote meant to be awkward: the name holds a quotation mark, a backslash and a control
// character, the low is negative, and some optional figures are left unset so that they come out
// as null.
Quote sample_quote() {
  Quote q;
  q.instrument = Instrument{sym("600000.SH"), "浦发\"银行\\A\x01", InstrumentKind::stock, 100};
  q.exchange_at = at(2024, 3, 1, 9, 30, 0);
  q.last_scaled = 1050;
  q.open_scaled = 1040;
  q.high_scaled = 1060;
  q.low_scaled = -5;
  q.previous_close_scaled = 1045;
  // Unused depth is filled with zero levels. They are written as zeros and not skipped or turned
  // into null, so each side has five entries.
  q.bids = {BookLevel{1049, 300}, {1048, 200}, {1047, 100}, {0, 0}, {0, 0}};
  q.asks = {BookLevel{1050, 500}, {1051, 0}, {0, 0}, {0, 0}, {0, 0}};
  q.volume_shares = 123456;
  q.amount_cents = 98765432;
  q.limit_up_scaled = 1150;
  q.suspended = true;
  return q;
}

TEST(PayloadMarketTest, QuoteIsWrittenWholeWithFiveLevelsASideAndNullForUnknownValues) {
  const Quote q = sample_quote();
  // float_market_value_cents, total_market_value_cents and limit_down_scaled were never set and
  // must appear as null, while the limit-up price and the suspended flag beside them carry the
  // assigned values.
  EXPECT_EQ(in_object([&](base::JsonWriter& w) { serialize_quote_field(w, q); }),
            R"({"quote":{"instrument":{"symbol":{"exchange":"SH","code":"600000"},"name":"浦发\"银行\\A\u0001",)"
            R"("kind":"stock","price_scale":100},"exchange_at":"2024-03-01T09:30:00","last_scaled":1050,)"
            R"("open_scaled":1040,"high_scaled":1060,"low_scaled":-5,"previous_close_scaled":1045,)"
            R"("bids":[{"price_scaled":1049,"shares":300},{"price_scaled":1048,"shares":200},)"
            R"({"price_scaled":1047,"shares":100},{"price_scaled":0,"shares":0},{"price_scaled":0,"shares":0}],)"
            R"("asks":[{"price_scaled":1050,"shares":500},{"price_scaled":1051,"shares":0},)"
            R"({"price_scaled":0,"shares":0},{"price_scaled":0,"shares":0},{"price_scaled":0,"shares":0}],)"
            R"("volume_shares":123456,"amount_cents":98765432,"float_market_value_cents":null,)"
            R"("total_market_value_cents":null,"limit_up_scaled":1150,"limit_down_scaled":null,"suspended":true}})");
  // An absent quote keeps its key with null; dropping the key would change the shape of the
  // enclosing object.
  EXPECT_EQ(in_object([](base::JsonWriter& w) { serialize_quote_field(w, std::optional<Quote>{}); }),
            R"({"quote":null})");
  const Instrument index{sym("000300.SH"), "沪深300", InstrumentKind::index, 100};
  EXPECT_EQ(base::to_json(std::vector<IndexSnapshot>{{index, std::nullopt}}),
            R"([{"instrument":{"symbol":{"exchange":"SH","code":"000300"},"name":"沪深300","kind":"index",)"
            R"("price_scale":100},"quote":null}])");
  // The bids are written under "asks" on purpose: the key comes from the caller, and the writer
  // does not tie it to a side.
  EXPECT_EQ(in_object([&](base::JsonWriter& w) { serialize_quote_levels(w, "asks", q.bids); }),
            R"({"asks":[{"price_scaled":1049,"shares":300},{"price_scaled":1048,"shares":200},)"
            R"({"price_scaled":1047,"shares":100},{"price_scaled":0,"shares":0},{"price_scaled":0,"shares":0}]})");
}

TEST(PayloadMarketTest, BarsClockAndInstrumentKeepTheirKeyOrder) {
  // The key order follows the positional order, with the close (3502) ahead of the high (3510) and
  // the low (3499).
  RawBar bar{sym("510300.SH"), Period::min5, at(2024, 3, 1, 9, 35, 0), 3501, 3502, 3510, 3499, 1000, std::nullopt};
  std::string out;
  base::JsonWriter w(out);
  serialize_bar(w, bar);
  EXPECT_EQ(out, R"({"symbol":{"exchange":"SH","code":"510300"},"period":"5m","dt":"2024-03-01T09:35:00",)"
                 R"("open_scaled":3501,"close_scaled":3502,"high_scaled":3510,"low_scaled":3499,)"
                 R"("volume_shares":1000,"amount_cents":null})");
  bar.amount_cents = -7;
  // Looks at the tail alone, as the rest was compared above. Including the brace in the match also
  // proves that amount_cents is the last key.
  EXPECT_TRUE(base::to_json(bar).ends_with(R"("amount_cents":-7})"));

  // The two exchanges get different states so that writing one under the other's key cannot go
  // unnoticed.
  const MarketClock clock{at(2024, 3, 1, 14, 59, 55), ExchangeState::open, ExchangeState::closed, date(2024, 2, 29)};
  EXPECT_EQ(in_object([&](base::JsonWriter& w) {
              serialize_clock_field(w, clock);
              serialize_session_phase_field(w, SessionPhase::lunch);
              serialize_instrument_field(w, Instrument{sym("000001.SZ"), "平安银行", InstrumentKind::stock, 100});
            }),
            R"({"clock":{"beijing_time":"2024-03-01T14:59:55","sh":"open","sz":"closed",)"
            R"("latest_trade_date":"2024-02-29"},"session_phase":"lunch",)"
            R"("instrument":{"symbol":{"exchange":"SZ","code":"000001"},"name":"平安银行","kind":"stock",)"
            R"("price_scale":100}})");
  // serialize_symbol and serialize_period write values without a key, which is valid in an array
  // but not directly in an object. The writer adds the comma between them.
  std::string alone;
  base::JsonWriter a(alone);
  a.begin_array();
  serialize_symbol(a, sym("399006.SZ"));
  serialize_period(a, Period::week);
  a.end_array();
  EXPECT_EQ(alone, R"([{"exchange":"SZ","code":"399006"},"1w"])");
}

TEST(PayloadMarketTest, DateTimesCarryTheFewestFractionDigitsThatHoldThem) {
  // Fractions come in groups of three digits: none, 3, 6 or 9. So 120'000'000 ns is ".120" and not
  // ".12", 1'000 ns needs six digits, and a single nanosecond needs nine.
  const std::pair<int64_t, std::string_view> cases[] = {
      {0, "2024-03-01T09:30:00"},
      {500'000'000, "2024-03-01T09:30:00.500"},
      {1'000, "2024-03-01T09:30:00.000001"},
      {1, "2024-03-01T09:30:00.000000001"},
      {120'000'000, "2024-03-01T09:30:00.120"},
      {123'456'000, "2024-03-01T09:30:00.123456"},
  };
  for (const auto& [nanos, text] : cases) {
    EXPECT_EQ(in_object([&](base::JsonWriter& w) {
                serialize_opt_datetime_field(w, "t", at(2024, 3, 1, 9, 30, 0, nanos));
              }),
              "{\"t\":\"" + std::string(text) + "\"}");
  }
  // Years beyond four digits carry their sign.
  const base::DateTime far = *base::DateTime::from_hms(*base::Date::from_ymd(10000, 1, 1), 0, 0, 0);
  EXPECT_EQ(in_object([&](base::JsonWriter& w) { serialize_opt_datetime_field(w, "t", far); }),
            R"({"t":"+10000-01-01T00:00:00"})");
}

TEST(PayloadMarketTest, OptionalFieldWritersWriteNullForAbsentAndNonFiniteValues) {
  // Static storage lets the lambda below use the constant without a capture, even where a call
  // binds it to a reference.
  static constexpr double kInf = std::numeric_limits<double>::infinity();
  // The 64-bit limits must come out digit for digit; both lie far beyond 2^53, where a detour
  // through double could round them. In the text under "b", the slash and the bytes E2 80 A8
  // (U+2028) stay as they are, while newline, tab and quotes are escaped. Those bytes sit in an
  // ordinary literal between the raw ones, as a raw literal would not read the \x escapes.
  EXPECT_EQ(in_object([](base::JsonWriter& w) {
              serialize_opt_string_field(w, "a", std::nullopt);
              serialize_opt_string_field(w, "b", std::string("line\nbreak\t\"q\"/\xE2\x80\xA8"));
              serialize_opt_u64_field(w, "c", std::nullopt);
              serialize_opt_u64_field(w, "d", std::numeric_limits<uint64_t>::max());
              serialize_opt_i64_field(w, "e", std::nullopt);
              serialize_opt_i64_field(w, "f", std::numeric_limits<int64_t>::min());
              serialize_opt_period_field(w, "g", std::nullopt);
              serialize_opt_period_field(w, "h", Period::min30);
              serialize_opt_datetime_field(w, "i", std::nullopt);
              serialize_opt_float_field(w, "j", std::nullopt);
              serialize_opt_float_field(w, "k", std::nan(""));
              serialize_opt_float_field(w, "l", kInf);
              serialize_opt_float_field(w, "m", -kInf);
            }),
            R"({"a":null,"b":"line\nbreak\t\"q\"/)"
            "\xE2\x80\xA8"
            R"(","c":null,"d":18446744073709551615,"e":null,"f":-9223372036854775808,)"
            R"("g":null,"h":"30m","i":null,"j":null,"k":null,"l":null,"m":null})");
  // One double has several valid JSON spellings: 1e16 may also be 1e+16, and 1.234e-7 may be
  // 0.0000001234. The expected text uses such forms, so it fixes the values and not the way they
  // are printed.
  EXPECT_SAME_JSON(in_object([](base::JsonWriter& w) {
                     serialize_opt_float_field(w, "a", 0.1);
                     serialize_opt_float_field(w, "b", -2.0);
                     serialize_opt_float_field(w, "c", 1e16);
                     serialize_opt_float_field(w, "d", 1.234e-7);
                   }),
                   R"({"a":0.1,"b":-2.0,"c":1e+16,"d":0.0000001234})");
}

}  // namespace
}  // namespace strovant::protocol
