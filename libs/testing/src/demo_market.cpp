/*
 * Fills a fake vendor with twelve indices, stocks and a fund: daily bars from 1 March 2024, minute
 * bars for the last five weekdays, names, search records and one dividend. All prices come from
 * fixed seeds, so the same last day gives the same market.
 */
#include <string>

#include "base/invariant.hpp"
#include "testing/bar_series.hpp"
#include "testing/fake_vendor.hpp"

namespace strovant::testing {
namespace {

struct DemoSecurity {
  const char* symbol;
  const char* name;
  const char* pinyin;
  int64_t start_price_scaled;
};

constexpr DemoSecurity kDemoSecurities[] = {
    {"000001.SH", "上证指数", "szzs", 305'000},  {"399001.SZ", "深证成指", "szcz", 935'000},
    {"399006.SZ", "创业板指", "cybz", 183'000},  {"000688.SH", "科创50", "kc50", 82'000},
    {"000300.SH", "沪深300", "hs300", 352'000},  {"000905.SH", "中证500", "zz500", 540'000},
    {"600000.SH", "浦发银行", "pfyh", 720},      {"600519.SH", "贵州茅台", "gzmt", 170'000},
    {"000001.SZ", "平安银行", "payh", 1050},     {"300750.SZ", "宁德时代", "ndsd", 18'500},
    {"688981.SH", "中芯国际", "zxgj", 4'500},    {"510300.SH", "沪深300ETF", "hs300etf", 3'550},
};

protocol::Symbol must(const char* text) {
  auto s = protocol::parse_symbol(text);
  STROVANT_INVARIANT(s.has_value(), "demo symbols are valid");
  return *s;
}

}  // namespace

void load_demo_market(FakeVendor& vendor, base::Date last_day) {
  const base::Date origin = *base::Date::from_ymd(2024, 3, 1);
  const std::vector<base::Date> days = weekdays_between(origin, last_day);
  // With ten weekdays this is index 5, leaving days 5 to 9 for the minute bars.
  const base::Date minute_from = days.size() > 5 ? days[days.size() - 5] : origin;
  std::vector<SearchRecord> records;
  uint64_t seed = 7;
  for (const DemoSecurity& d : kDemoSecurities) {
    const protocol::Symbol s = must(d.symbol);
    vendor.set_name(s, d.name);
    std::vector<protocol::RawBar> daily = daily_series(s, origin, last_day, d.start_price_scaled, seed);
    // The close of the day before the minute window (index 4 of ten), so minute prices start near
    // the daily ones. It has to be read before `daily` is moved away below.
    const int64_t recent = daily.size() > 5 ? daily[daily.size() - 6].close_scaled : d.start_price_scaled;
    vendor.set_bars(s, protocol::Period::day, std::move(daily));
    for (protocol::Period p : {protocol::Period::min30, protocol::Period::min5, protocol::Period::min1}) {
      // The three periods share a seed and a starting price but draw per bar, so a 30-minute bar
      // is not the sum of its 5-minute bars.
      vendor.set_bars(s, p, minute_series(s, p, minute_from, last_day, recent, seed + 1));
    }
    records.push_back(SearchRecord{.market = s.exchange() == protocol::Exchange::SH ? "sh" : "sz",
                                   .code = std::string(s.code()),
                                   .name = d.name,
                                   .pinyin = d.pinyin,
                                   .type_code = vendor_type_code(s)});
    // Each security uses `seed` and `seed + 1`; the step of 11 keeps these pairs apart.
    seed += 11;
  }
  vendor.add_dividend(must("600000.SH"),
                      VendorDividend{.ex_date = *base::Date::from_ymd(2024, 7, 18), .cash_per_ten = "4.14"});
  vendor.set_search_records(std::move(records));
}

}  // namespace strovant::testing
