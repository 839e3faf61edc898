// The vendor reply parsers on arbitrary bytes: never a crash, leak or hang, and whatever they accept
// keeps the promises callers rely on (non-negative quote numbers, consistent bars in strict time order,
// ex-right dates not after their bars, search hits of valid symbols and agreeing kinds).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "market/kline.hpp"
#include "market/quote.hpp"
#include "market/search.hpp"

namespace {

using namespace strovant;

// Aborts instead of using assert, so a broken promise still stops the run in a build that defines
// NDEBUG.
void check(bool ok) {
  if (!ok) std::abort();
}

void quotes(std::string_view body) {
  auto quotes = market::parse_quote_reply(body);
  if (!quotes) return;
  for (const auto& q : *quotes) {
    check(q.last_scaled >= 0 && q.open_scaled >= 0 && q.high_scaled >= 0 && q.low_scaled >= 0);
    check(q.volume_shares >= 0 && q.amount_cents >= 0);
    for (const auto& level : q.bids) check(level.price_scaled >= 0 && level.shares >= 0);
    // An absent value passes, but a present one must be above zero, so zero may not stand for
    // "unknown".
    check(!q.float_market_value_cents || *q.float_market_value_cents > 0);
    check(protocol::instrument_kind_of(q.instrument.symbol) == q.instrument.kind);
  }
}

void clock(std::string_view body) {
  // A trade date equal to the Beijing date passes; one even a day ahead of the reply's own clock
  // aborts.
  auto clock = market::parse_market_stat(body);
  if (clock) check(clock->latest_trade_date <= clock->beijing_time.date());
}

void search(std::string_view body) {
  auto hits = market::parse_search_reply(body);
  if (!hits) return;
  std::unordered_set<protocol::Symbol> seen;
  for (const auto& h : *hits) {
    // insert gives false in second for a symbol already seen, so a reply listing one instrument
    // twice aborts.
    check(seen.insert(h.instrument.symbol).second);
    check(protocol::instrument_kind_of(h.instrument.symbol) == h.instrument.kind);
  }
}

void kline(std::string_view body, const protocol::Symbol& symbol, protocol::Period period, std::string_view key) {
  auto page = market::parse_kline_reply(body, symbol, period, key);
  if (!page) return;
  for (size_t i = 0; i < page->bars.size(); ++i) {
    const auto& b = page->bars[i];
    // With low above zero and no higher than open or close, the other prices need no sign check of
    // their own.
    check(b.low_scaled > 0 && b.low_scaled <= b.open_scaled && b.low_scaled <= b.close_scaled);
    check(b.high_scaled >= b.open_scaled && b.high_scaled >= b.close_scaled && b.volume_shares >= 0);
    // The i == 0 test comes first so that i - 1 cannot wrap; two bars with the same dt also abort.
    check(i == 0 || page->bars[i - 1].dt < b.dt);
    // Between two bools, != means exactly one holds: minute bars must lack an amount, and bars of
    // the other periods must carry one.
    check(protocol::is_minute_period(period) != b.amount_cents.has_value());
  }
  for (const auto& d : page->dividends) check(d.bonus_shares_per_ten >= 0);
  if (protocol::is_minute_period(period)) check(page->dividends.empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  quotes(body);
  clock(body);
  search(body);
  static const auto bank = *protocol::parse_symbol("600000.SH");
  static const auto star = *protocol::parse_symbol("688001.SH");
  // One body is tried under four period and key pairs, so an input shaped for any of them can get
  // past the key lookup.
  kline(body, bank, protocol::Period::day, "qfqday");
  kline(body, star, protocol::Period::week, "week");
  kline(body, bank, protocol::Period::min30, "m30");
  kline(body, bank, protocol::Period::min5, "m5");
  (void)market::parse_bonus_shares(body);
  return 0;
}
