/*
 * Plays a market-data vendor over loopback HTTP, answering quote, search and K-line requests in
 * the vendor's own text layouts from data the test has set. Every request enters `State::serve`,
 * which logs it, picks a fault and sits out latency and stalls under `mutex`, then lets that lock
 * go and builds the reply under a shared hold of `data_mutex`. Public setters change the state
 * under the matching lock while requests run. The vendor's clock, which is fixed, running or the
 * system's, decides which bars have happened yet and so limits what K-line replies and generated
 * quotes show.
 */
#include "testing/fake_vendor.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <shared_mutex>
#include <span>
#include <unordered_map>

#include "base/invariant.hpp"
#include "market/session.hpp"
#include "net/gb18030.hpp"
#include "protocol/decimal.hpp"
#include "testing/bar_series.hpp"

namespace strovant::testing {
namespace {

using base::Date;
using base::DateTime;
using net::testing::RecordedRequest;
using net::testing::Reply;
using protocol::Period;
using protocol::RawBar;
using protocol::Symbol;

using SeriesKey = std::pair<Symbol, Period>;

// Quote and search replies pass through here as their last step, while K-line replies stay in
// UTF-8. Text that cannot be encoded breaks the invariant and does not yield a damaged reply.
std::string gb18030(std::string_view utf8) {
  auto bytes = net::encode_gb18030(utf8);
  STROVANT_INVARIANT(bytes.has_value(), "fake vendor replies are valid UTF-8");
  return *bytes;
}

DateTime at(Date date, int64_t hour, int64_t minute, int64_t second) {
  auto t = DateTime::from_hms(date, hour, minute, second);
  STROVANT_INVARIANT(t.has_value(), "a time of day exists");
  return *t;
}

Date weekday_on_or_before(Date d) {
  while (d.iso_weekday() > 5) d = *d.pred();
  return d;
}

// Derives a whole market state from a time: both exchanges share it, and both ends of the session
// count as open. There is no gap for a midday break and no holiday calendar. On a weekday the
// trade date is that day even before the opening; on Saturday and Sunday it is the Friday before.
protocol::MarketClock clock_at(DateTime time) {
  const Date date = time.date();
  const bool weekday = date.iso_weekday() <= 5;
  const int64_t s = time.seconds_of_day();
  const bool open = weekday && s >= market::kAuctionSecond && s <= market::kCloseSecond;
  const auto state = open ? protocol::ExchangeState::open : protocol::ExchangeState::closed;
  return protocol::MarketClock{
      .beijing_time = time, .sh = state, .sz = state, .latest_trade_date = weekday_on_or_before(date)};
}

DateTime system_beijing_time() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const int64_t seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  auto t = DateTime::beijing_from_unix(seconds);
  STROVANT_INVARIANT(t.has_value(), "the system clock is in range");
  return *t;
}

bool is_star(const Symbol& symbol) { return protocol::board_of_symbol(symbol) == protocol::Board::star; }

// Volumes go out in lots, on the star board in shares.
std::string volume_text(const Symbol& symbol, int64_t shares) {
  // 12,345 shares read "12345" on the star board and "123.45" elsewhere.
  return is_star(symbol) ? std::to_string(shares) : protocol::format_scaled_price(shares, 100);
}

std::string compact_time(DateTime t) {
  return fmt::format("{:04}{:02}{:02}{:02}{:02}{:02}", t.date().year(), t.date().month(), t.date().day(), t.hour(),
                     t.minute(), t.second());
}

std::string minute_label_text(DateTime t) {
  return fmt::format("{:04}{:02}{:02}{:02}{:02}", t.date().year(), t.date().month(), t.date().day(), t.hour(),
                     t.minute());
}

// Works byte by byte, so a multi-byte UTF-8 character sent as several escapes comes together again
// in `out`. A '%' with fewer than two characters after it is copied as it stands; "a%20b+c" gives
// "a b c".
std::string percent_decoded(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size()) {
      out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

// Bytes outside A to Z are left alone, so Chinese names in UTF-8 pass through unchanged.
std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// K-line replies are written straight into their text, byte for byte as a JSON writer lays them out
// compactly (UTF-8 kept, no spaces): every selection run and sync benchmark asks for thousands of them.

void append_digits(std::string& out, uint64_t value) {
  // A 64-bit value has at most 20 digits, so the buffer cannot run out and the result needs no
  // error check.
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

// A number of at least `width` digits, zero-padded on the left.
void append_padded(std::string& out, uint64_t value, std::size_t width) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  const auto length = static_cast<std::size_t>(end - digits);
  if (length < width) out.append(width - length, '0');
  out.append(digits, end);
}

// The text `protocol::format_scaled_price` gives: sign, whole part, '.', the remainder padded to the
// scale's decimals.
void append_scaled(std::string& out, int64_t value, uint64_t scale) {
  // Counts the decimals from the scale: 100 gives 2, 1000 gives 3. The scale is expected to be a
  // power of ten.
  std::size_t decimals = 0;
  for (uint64_t s = scale; s >= 10; s /= 10) ++decimals;
  // The negation is done in unsigned arithmetic because the smallest `int64_t` has no positive
  // counterpart. With scale 100, -1205 becomes "-" and 1205, then "12", "." and "05"; without the
  // padding it would read "-12.5".
  const uint64_t magnitude = value < 0 ? uint64_t{0} - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  if (value < 0) out += '-';
  append_digits(out, magnitude / scale);
  out += '.';
  append_padded(out, magnitude % scale, decimals);
}

// A JSON string: plain printable ASCII as it stands, anything else through the JSON writer's escaping.
void append_json_string(std::string& out, std::string_view text) {
  const bool plain = std::ranges::all_of(text, [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u >= 0x20 && u < 0x80 && c != '"' && c != '\\';
  });
  if (!plain) {
    // `dump` is set to keep non-ASCII text as UTF-8, and its strict handler throws on invalid
    // UTF-8.
    out += nlohmann::ordered_json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
    return;
  }
  out += '"';
  out += text;
  out += '"';
}

// A bar's label: "YYYY-MM-DD" for days, "YYYYMMDDHHMM" for minutes.
void append_bar_label(std::string& out, DateTime t, bool minutes) {
  const Date d = t.date();
  // The fast path casts the year to unsigned and pads it to four digits, which suits 0 to 9999.
  // Other years go through the slower formatting.
  if (d.year() < 0 || d.year() > 9999) {
    out += minutes ? minute_label_text(t) : d.to_string();
    return;
  }
  const char* separator = minutes ? "" : "-";
  append_padded(out, static_cast<uint64_t>(d.year()), 4);
  out += separator;
  append_padded(out, static_cast<uint64_t>(d.month()), 2);
  out += separator;
  append_padded(out, static_cast<uint64_t>(d.day()), 2);
  if (!minutes) return;
  append_padded(out, static_cast<uint64_t>(t.hour()), 2);
  append_padded(out, static_cast<uint64_t>(t.minute()), 2);
}

// The reply around a series' rows: {"code":0,"msg":"","data":{"<vendor code>":{"<key>":<rows>}}}.
std::string json_reply(std::string_view vendor_code, std::string_view key, std::string_view rows) {
  std::string out;
  // The wrapper takes 37 characters besides the three texts when nothing is escaped, so 40 spares
  // a second allocation for what can be a long reply.
  out.reserve(rows.size() + vendor_code.size() + key.size() + 40);
  out += R"({"code":0,"msg":"","data":{)";
  append_json_string(out, vendor_code);
  out += ":{";
  append_json_string(out, key);
  out += ':';
  out += rows;
  out += "}}}";
  return out;
}

// Bad parameters are reported inside the JSON by a non-zero `code`; the callers set no HTTP status
// for it.
std::string kline_failure(std::string_view msg) {
  nlohmann::ordered_json root;
  root["code"] = 1;
  root["msg"] = msg;
  return root.dump();
}

}  // namespace

// The kind is settled before the board, so the board decides the code for stocks alone.
std::string vendor_type_code(const Symbol& symbol) {
  switch (protocol::instrument_kind_of(symbol)) {
    case protocol::InstrumentKind::etf: return "ETF";
    case protocol::InstrumentKind::index: return "ZS";
    case protocol::InstrumentKind::stock: break;
  }
  const auto board = protocol::board_of_symbol(symbol);
  if (board == protocol::Board::star) return "GP-A-KCB";
  if (board == protocol::Board::chinext) return "GP-A-CYB";
  return "GP-A";
}

std::string vendor_quote_line(const protocol::Quote& q) {
  const Symbol& s = q.instrument.symbol;
  const uint64_t price_scale = protocol::price_scale_of(s);
  // The 62 fields joined by '~'; fields not written stay empty.
  std::string out = fmt::format("v_{}=\"", protocol::symbol_vendor_code(s));
  std::size_t field = 0;
  // Moves to a field by writing the separators up to it. Indexes must be passed in ascending
  // order: a lower one writes nothing, and the text would run on into the current field. From
  // field 36, `next(44)` writes eight '~' and so leaves 37 to 43 empty.
  auto next = [&](std::size_t index) {
    while (field < index) {
      out += '~';
      ++field;
    }
  };
  auto price = [&](int64_t scaled) { append_scaled(out, scaled, price_scale); };
  out += s.exchange() == protocol::Exchange::SH ? "1" : "51";
  next(1);
  out += q.instrument.name;
  next(2);
  out += s.code();
  next(3);
  const std::size_t last_begin = out.size();
  price(q.last_scaled);
  // Field 35 repeats the last price, so its text is copied back out of the line and not formatted
  // twice.
  const std::string last_text = out.substr(last_begin);
  next(4);
  price(q.previous_close_scaled);
  next(5);
  price(q.open_scaled);
  next(6);
  // Field 6 is divided by 100 for every symbol, whereas field 36 follows the board's unit through
  // `volume_text`.
  append_scaled(out, q.volume_shares, 100);
  next(7);
  out += '0';
  next(8);
  out += '0';
  for (std::size_t i = 0; i < 5; ++i) {
    // Price and size alternate: bids fill fields 9 to 18 and asks, in the loop below, 19 to 28.
    // Field 29 stays empty.
    next(9 + 2 * i);
    price(q.bids[i].price_scaled);
    next(10 + 2 * i);
    append_scaled(out, q.bids[i].shares, 100);
  }
  for (std::size_t i = 0; i < 5; ++i) {
    next(19 + 2 * i);
    price(q.asks[i].price_scaled);
    next(20 + 2 * i);
    append_scaled(out, q.asks[i].shares, 100);
  }
  next(30);
  out += compact_time(q.exchange_at);
  next(31);
  out += '0';
  next(32);
  out += '0';
  next(33);
  price(q.high_scaled);
  next(34);
  price(q.low_scaled);
  next(35);
  out += fmt::format("{}/{}/{}", last_text, q.volume_shares, q.amount_cents);
  next(36);
  out += volume_text(s, q.volume_shares);
  // A missing value writes nothing, which leaves its field empty and not zero.
  auto optional_scaled = [&](std::optional<int64_t> value, uint64_t scale) {
    if (value) append_scaled(out, *value, scale);
  };
  next(44);
  // 10,000,000,000 cents are 100 million yuan, the unit of both market values, written with ten
  // decimals.
  optional_scaled(q.float_market_value_cents, 10'000'000'000ull);
  next(45);
  optional_scaled(q.total_market_value_cents, 10'000'000'000ull);
  next(47);
  optional_scaled(q.limit_up_scaled, price_scale);
  next(48);
  optional_scaled(q.limit_down_scaled, price_scale);
  next(57);
  // 1,000,000 cents are ten thousand yuan, so 105,000,000 cents are sent as "105.000000".
  append_scaled(out, q.amount_cents, 1'000'000);
  next(61);
  out += vendor_type_code(s);
  out += "\";\n";
  return out;
}

// Two locks: `mutex` for the request log, faults and waits; `data_mutex` for what the vendor serves, held
// shared while a reply is built so that replies are built side by side, as a real vendor serves them.
struct FakeVendor::State {
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  bool stopping = false;

  mutable std::shared_mutex data_mutex;
  std::optional<protocol::MarketClock> fixed_clock;  // none: the system clock, or the running one
  // A clock that started at `first` when the steady clock read `since`.
  std::optional<std::pair<DateTime, std::chrono::steady_clock::time_point>> running_clock;
  std::map<SeriesKey, std::vector<RawBar>> series;
  std::unordered_map<Symbol, std::vector<RawBar>> forward_adjusted;
  std::unordered_map<Symbol, std::vector<VendorDividend>> dividends;
  std::unordered_map<Symbol, protocol::Quote> quotes;
  std::unordered_map<Symbol, std::string> names;
  std::vector<SearchRecord> search_records;

  std::map<VendorEndpoint, std::vector<VendorFault>> faults;  // the first whose `match` fits applies
  std::chrono::milliseconds latency{0};
  // Raised by each release. A stalled request remembers the value it started with and leaves once
  // it differs.
  uint64_t release_generation = 0;
  std::size_t stalled = 0;
  std::vector<RecordedRequest> requests;

  // Reads fields guarded by `data_mutex`, so the caller must hold it. A fixed clock wins over a
  // running one, which is why the setters reset whichever they do not use. A running clock
  // advances in whole seconds of the steady clock, so changes to the system time do not shift it.
  protocol::MarketClock clock() const {
    if (fixed_clock) return *fixed_clock;
    if (running_clock) {
      const auto& [first, since] = *running_clock;
      const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - since);
      auto t = first.add_seconds(elapsed.count());
      STROVANT_INVARIANT(t.has_value(), "a running clock stays in range");
      return clock_at(*t);
    }
    return clock_at(system_beijing_time());
  }

  // The condition variable gives up `lock` while it waits, so other requests are logged and served
  // during one request's latency. A stop cuts the wait short.
  void wait(std::unique_lock<std::mutex>& lock, std::chrono::milliseconds duration) {
    if (duration.count() <= 0) return;
    changed.wait_for(lock, duration, [&] { return stopping; });
  }

  // The order matters to tests: the request is logged before anything can delay it, faults are
  // counted in order of arrival, latency applies with or without a fault, and market data is read
  // last, so a change made during a stall shows in the reply.
  Reply serve(const RecordedRequest& request) {
    std::unique_lock lock(mutex);
    requests.push_back(request);
    const auto endpoint = endpoint_of(request.target);
    if (!endpoint) return Reply{.status = 404};

    // Held as a copy, because the list may be changed or the entry erased while this request waits
    // with the mutex released.
    std::optional<VendorFault> fault;
    if (auto it = faults.find(*endpoint); it != faults.end()) {
      auto& list = it->second;
      auto hit = std::find_if(list.begin(), list.end(), [&](const VendorFault& f) {
        return request.target.find(f.match) != std::string::npos;
      });
      if (hit != list.end()) {
        // `after` lets that many matching requests through with normal answers. They still count
        // as matched by this entry, so later faults in the list are not tried for them.
        if (hit->after > 0) {
          --hit->after;
        } else {
          fault = *hit;
          // With `after` 1 and `times` 2, the first match passes, the second and third get the
          // fault, and the fourth no longer finds it. Without `times` the fault stays until it is
          // replaced or cleared.
          if (hit->times && --*hit->times == 0) list.erase(hit);
        }
      }
    }
    wait(lock, latency);
    if (fault) {
      wait(lock, fault->delay);
      if (fault->stall) {
        const uint64_t generation = release_generation;
        ++stalled;
        changed.notify_all();
        // There is no time limit here: only a release or the vendor's stop ends the stall.
        changed.wait(lock, [&] { return stopping || release_generation != generation; });
        --stalled;
      }
      // A status takes precedence over a body. A fault with neither has only delayed the request,
      // which then gets its regular reply below.
      if (fault->status != 0) return Reply{.status = fault->status};
      if (fault->body) return Reply{.body = *fault->body};
    }
    // The request mutex is given up before the data lock is taken, so the two are not held
    // together and cannot deadlock. It also keeps slow reply building from blocking the log and
    // the waits.
    lock.unlock();
    std::shared_lock data(data_mutex);
    switch (*endpoint) {
      case VendorEndpoint::quote: return Reply{.body = quote_reply(request.target)};
      case VendorEndpoint::search: return Reply{.body = search_reply(request.target)};
      case VendorEndpoint::minute_kline: return kline_reply(request.target, /*minutes=*/true);
      case VendorEndpoint::daily_kline: return kline_reply(request.target, /*minutes=*/false);
    }
    return Reply{.status = 404};
  }

  // ---- quotes ----

  std::string name_of(const Symbol& s) const {
    if (auto it = names.find(s); it != names.end()) return it->second;
    return "N" + std::string(s.code());
  }

  // Makes a quote for a symbol without one set, from its daily bars as of the clock's trade date.
  // Any symbol that parses therefore gets a quote, even one with no bars.
  protocol::Quote generated_quote(const Symbol& s, const protocol::MarketClock& clock) const {
    protocol::Quote q;
    q.instrument = protocol::instrument_from_symbol(s, name_of(s));
    // Quotes carry the time of the last trade: the clock on the trade date, its close afterwards.
    q.exchange_at = clock.beijing_time.date() == clock.latest_trade_date
                        ? std::min(clock.beijing_time, at(clock.latest_trade_date, 15, 0, 0))
                        : at(clock.latest_trade_date, 15, 0, 0);
    const int64_t scale = static_cast<int64_t>(protocol::price_scale_of(s));
    const RawBar* today = nullptr;
    const RawBar* before = nullptr;
    if (auto it = series.find({s, Period::day}); it != series.end()) {
      for (const RawBar& bar : it->second) {
        // Stopping here relies on the ascending order `set_bars` keeps. When the loop ends,
        // `before` is the last bar earlier than the trade date.
        if (bar.dt.date() > clock.latest_trade_date) break;
        if (bar.dt.date() == clock.latest_trade_date) {
          today = &bar;
        } else {
          before = &bar;
        }
      }
    }
    if (today) {
      q.open_scaled = today->open_scaled;
      q.last_scaled = today->close_scaled;
      q.high_scaled = today->high_scaled;
      q.low_scaled = today->low_scaled;
      q.volume_shares = today->volume_shares;
      q.amount_cents = today->amount_cents.value_or(0);
      // The first bar of a series has no earlier close, so its own open stands in.
      q.previous_close_scaled = before ? before->close_scaled : today->open_scaled;
    } else {
      // Without a bar for the trade date the quote is flat at the last earlier close, or at 10
      // yuan when there is none.
      const int64_t last = before ? before->close_scaled : 10 * scale;
      q.open_scaled = q.last_scaled = q.high_scaled = q.low_scaled = q.previous_close_scaled = last;
      q.volume_shares = 100'000;
      // At a last price of 1050 with scale 100 this is 105,000,000 cents, or 1,050,000 yuan for
      // the 100,000 shares.
      q.amount_cents = 100'000 * last * 100 / scale;
    }
    const int64_t tick = 1;
    for (size_t i = 0; i < 5; ++i) {
      const int64_t offset = static_cast<int64_t>(i) * tick;
      // A last price of 1050 gives bids 1049 down to 1045 and asks 1050 up to 1054, so the best
      // ask equals the last price. The floor of 1 keeps bids positive at very low prices.
      q.bids[i] = {std::max<int64_t>(q.last_scaled - tick - offset, 1), 100 * static_cast<int64_t>(10 + i)};
      q.asks[i] = {q.last_scaled + offset, 100 * static_cast<int64_t>(20 + i)};
    }
    // Ten per cent either way, cut down to a whole unit: a previous close of 1055 gives 1160 and
    // 949. The same share is used for every board.
    q.limit_up_scaled = q.previous_close_scaled * 11 / 10;
    q.limit_down_scaled = q.previous_close_scaled * 9 / 10;
    return q;
  }

  std::string quote_reply(std::string_view target) const {
    // Read once, so the market status and all generated quotes in one reply agree on the time.
    const protocol::MarketClock clock = this->clock();
    std::string text;
    for (const std::string& entry : quote_entries(target)) {
      if (entry == "marketStat") {
        const char* sh = clock.sh == protocol::ExchangeState::open ? "open" : "close";
        const char* sz = clock.sz == protocol::ExchangeState::open ? "open" : "close";
        text += fmt::format("v_marketStat=\"{}|HK_close_港股休市|SH_{}_沪市|SZ_{}_深市|US_close_美股休市\";\n",
                            clock.beijing_time.display_seconds(), sh, sz);
        continue;
      }
      auto symbol = protocol::parse_symbol(entry);
      // An entry that does not parse is left out of the reply without an error; only when nothing
      // at all was written does the no-match line go out.
      if (!symbol) continue;
      auto it = quotes.find(*symbol);
      // A quote set by the test is sent as it is, untouched by the clock or the bars.
      text += vendor_quote_line(it != quotes.end() ? it->second : generated_quote(*symbol, clock));
    }
    if (text.empty()) text = "v_pv_none_match=\"1\";\n";
    return gb18030(text);
  }

  // ---- search ----

  std::string search_reply(std::string_view target) const {
    // Query and fields are lowered alike, then compared as substrings of code, name or pinyin.
    // "ZS" therefore finds "szzs" in the middle.
    const std::string query = lower_ascii(search_query(target));
    std::string hits;
    for (const SearchRecord& r : search_records) {
      const bool match = lower_ascii(r.code).find(query) != std::string::npos ||
                         lower_ascii(r.name).find(query) != std::string::npos ||
                         lower_ascii(r.pinyin).find(query) != std::string::npos;
      if (!match) continue;
      if (!hits.empty()) hits += '^';
      hits += fmt::format("{}~{}~{}~{}~{}", r.market, r.code, r.name, r.pinyin, r.type_code);
    }
    if (hits.empty()) hits = "N";
    return gb18030(fmt::format("v_hint=\"{}\"\n", hits));
  }

  // ---- K-lines ----

  std::vector<RawBar> forward_adjusted_days(const Symbol& s) const {
    // A series given by the test replaces the calculation, and the dividends then have no say in
    // the prices.
    if (auto it = forward_adjusted.find(s); it != forward_adjusted.end()) return it->second;
    std::vector<RawBar> days;
    if (auto it = series.find({s, Period::day}); it != series.end()) days = it->second;
    auto events = dividends.find(s);
    if (events == dividends.end()) return days;
    // Older prices scaled by every later event: (previous close − cash per share) / previous close, then
    // divided by the share multiplier.
    for (const VendorDividend& d : events->second) {
      // The bars before this one are those to adjust. At the start of the series there are none,
      // and at its end the event has not taken effect in the data, so both are passed over.
      auto first = std::find_if(days.begin(), days.end(), [&](const RawBar& b) { return b.dt.date() >= d.ex_date; });
      if (first == days.begin() || first == days.end()) continue;
      // Events are kept in date order, so this close has normally not been scaled yet: earlier
      // events only touched bars before their own dates. Each later event then scales the older
      // bars again, and the ratios multiply.
      const double previous_close = static_cast<double>((first - 1)->close_scaled);
      const double scale = static_cast<double>(protocol::price_scale_of(s));
      const double cash = std::stod(d.cash_per_ten) / 10 * scale;
      // At a previous close of 1000 with scale 100, "4.14" per ten shares is 41.4 units of cash,
      // so the ratio is 958.6 / 1000 = 0.9586. A bonus of ten per ten would halve it.
      const double ratio = (previous_close - cash) / previous_close / (1 + d.bonus_per_ten / 10);
      for (auto bar = days.begin(); bar != first; ++bar) {
        // Rounded to the nearest unit, so 1000 becomes 959 at a ratio of 0.9586, and never below
        // 1. Volumes and amounts keep their values.
        auto scaled = [&](int64_t v) { return std::max<int64_t>(std::llround(static_cast<double>(v) * ratio), 1); };
        bar->open_scaled = scaled(bar->open_scaled);
        bar->close_scaled = scaled(bar->close_scaled);
        bar->high_scaled = scaled(bar->high_scaled);
        bar->low_scaled = scaled(bar->low_scaled);
      }
    }
    return days;
  }

  // Weekly bars without a series of their own are folded from the days up to `through`, so the week in
  // progress is labelled with its latest day.
  std::vector<RawBar> daily_or_weekly(const Symbol& s, Period period, bool forward, Date through) const {
    if (period == Period::day) {
      if (forward) return forward_adjusted_days(s);
      auto it = series.find({s, Period::day});
      return it == series.end() ? std::vector<RawBar>{} : it->second;
    }
    // A weekly series of its own is returned whole; the caller's date filter then cuts it.
    if (auto it = series.find({s, Period::week}); it != series.end()) return it->second;
    auto days = series.find({s, Period::day});
    if (days == series.end()) return {};
    std::vector<RawBar> until;
    for (const RawBar& bar : days->second) {
      if (bar.dt.date() <= through) until.push_back(bar);
    }
    return weekly_from_daily(until);
  }

  // One bar's row: label, open, close, high, low and volume; daily rows add the ex-right object (empty
  // unless `ex_right` is given), a zero and the amount in ten thousand yuan.
  void append_bar_row(std::string& out, const RawBar& bar, uint64_t price_scale, bool minutes,
                      const std::string* ex_right) const {
    // The row's layout depends on `minutes`: six elements for a minute bar, nine for a daily or
    // weekly one. Prices and volumes are sent as quoted strings, not JSON numbers.
    const bool star = is_star(bar.symbol);
    out += "[\"";
    append_bar_label(out, bar.dt, minutes);
    out += '"';
    for (int64_t price : {bar.open_scaled, bar.close_scaled, bar.high_scaled, bar.low_scaled}) {
      out += ",\"";
      append_scaled(out, price, price_scale);
      out += '"';
    }
    out += ",\"";
    if (star) {
      out += std::to_string(bar.volume_shares);
    } else {
      append_scaled(out, bar.volume_shares, 100);
    }
    out += '"';
    if (!minutes) {
      out += ',';
      out += ex_right ? *ex_right : std::string_view("{}");
      out += R"(,"0.00",")";
      append_scaled(out, bar.amount_cents.value_or(0), 1'000'000);
      out += '"';
    }
    out += ']';
  }

  // The ex-right object goes on the first bar of the whole series dated on or after the event; of two
  // events on one bar the later one stands.
  std::vector<std::optional<std::string>> ex_right_objects(const Symbol& s, const std::vector<RawBar>& series_bars,
                                                           std::span<const RawBar* const> page) const {
    std::vector<std::optional<std::string>> objects;
    auto events = dividends.find(s);
    // A symbol without dividends yields an empty vector, not one of page length, and `rows_text`
    // takes a missing index as no object.
    if (events == dividends.end()) return objects;
    objects.resize(page.size());
    for (const VendorDividend& d : events->second) {
      // The bearer is sought in the whole series, not in the page. Otherwise a page starting long
      // after an event would wrongly show the event on its first row.
      auto bearer = std::find_if(series_bars.begin(), series_bars.end(),
                                 [&](const RawBar& b) { return b.dt.date() >= d.ex_date; });
      if (bearer == series_bars.end()) continue;
      auto on_page = std::find_if(page.begin(), page.end(), [&](const RawBar* b) { return b->dt == bearer->dt; });
      if (on_page == page.end()) continue;
      std::string content = d.content;
      if (content.empty()) {
        content = d.bonus_per_ten > 0 ? fmt::format("10送{}股派{}元", d.bonus_per_ten, d.cash_per_ten)
                                      : fmt::format("10派{}元", d.cash_per_ten);
      }
      const nlohmann::ordered_json object{{"cqr", d.ex_date.to_string()}, {"fh_sh", d.cash_per_ten}, {"FHcontent", content}};
      // Events come in date order, so a later one on the same bar overwrites the earlier.
      objects[static_cast<size_t>(on_page - page.begin())] =
          object.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
    }
    return objects;
  }

  std::string rows_text(std::span<const RawBar* const> page, uint64_t price_scale, bool minutes,
                        const std::vector<std::optional<std::string>>& ex_rights = {}) const {
    std::string out;
    out.reserve(page.size() * (minutes ? 56 : 72) + 2);
    out += '[';
    for (std::size_t i = 0; i < page.size(); ++i) {
      if (i > 0) out += ',';
      // Covers both an index past the end of a short vector and an empty entry; either way the row
      // gets "{}".
      const std::string* ex_right = i < ex_rights.size() && ex_rights[i] ? &*ex_rights[i] : nullptr;
      append_bar_row(out, *page[i], price_scale, minutes, ex_right);
    }
    out += ']';
    return out;
  }

  // Checks the parameters, selects bars by the clock, keeps the latest ones up to the limit and
  // wraps their rows. Both branches collect pointers to bars instead of copying them, so the bars
  // must outlive the row building.
  Reply kline_reply(std::string_view target, bool minutes) const {
    const std::vector<std::string> p = kline_params(target);
    const protocol::MarketClock clock = this->clock();
    auto symbol = p.empty() ? std::nullopt : std::optional(protocol::parse_symbol(p[0]));
    // Fails for a missing parameter as well as for a code that does not parse.
    if (!symbol || !*symbol) return Reply{.body = kline_failure("bad param")};
    const Symbol s = **symbol;
    const uint64_t price_scale = protocol::price_scale_of(s);

    if (minutes) {
      // The four parts are code, period, a third that is not read, and the count.
      if (p.size() != 4) return Reply{.body = kline_failure("bad param")};
      const std::optional<Period> period = p[1] == "m30"  ? std::optional(Period::min30)
                                           : p[1] == "m5" ? std::optional(Period::min5)
                                           : p[1] == "m1" ? std::optional(Period::min1)
                                                          : std::nullopt;
      // `atoi` gives 0 for text that is not a number, which the lower bound then rejects.
      const int count = std::atoi(p[3].c_str());
      if (!period || count < 1 || count > 800) return Reply{.body = kline_failure("bad param")};
      const int64_t minutes_per_bar = market::minute_period_minutes(*period);
      std::vector<const RawBar*> served;
      if (auto it = series.find({s, *period}); it != series.end()) {
        served.reserve(it->second.size());
        for (const RawBar& bar : it->second) {
          // A bucket is served once it has begun (the forming bar included).
          const auto begins = bar.dt.add_seconds(-60 * minutes_per_bar);
          // The label is the bucket's end. A 5-minute bar labelled 10:35 begins at 10:30, so it is
          // held back at 10:30:00 and served from 10:30:01.
          if (bar.dt.date() > clock.latest_trade_date || !begins || *begins >= clock.beijing_time) continue;
          served.push_back(&bar);
        }
      }
      // Limited to what exists, because `last` must not be asked for more elements than the span
      // has.
      const size_t keep = std::min(served.size(), static_cast<size_t>(count));
      const std::string rows = rows_text(std::span(served).last(keep), price_scale, true);
      return Reply{.body = json_reply(p[0], p[1], rows), .content_type = "application/json"};
    }

    // Six parts are needed: code, "day" or "week", start, end, the count "700", and "qfq" or
    // nothing. The end may be empty too, which leaves the range open up to the trade date.
    if (p.size() != 6 || (p[1] != "day" && p[1] != "week") || p[4] != "700" || (!p[5].empty() && p[5] != "qfq")) {
      return Reply{.body = kline_failure("bad param")};
    }
    const Period period = p[1] == "day" ? Period::day : Period::week;
    const bool forward = p[5] == "qfq";
    auto start = Date::parse(p[2]);
    std::optional<Date> end;
    if (!p[3].empty()) end = Date::parse(p[3]);
    if (!start || (!p[3].empty() && !end)) return Reply{.body = kline_failure("bad param")};
    // A local copy of the series. `in_range` and `page` point into it, so it must stay unchanged
    // until the rows are written.
    const std::vector<RawBar> all = daily_or_weekly(s, period, forward, clock.latest_trade_date);
    std::vector<const RawBar*> in_range;
    in_range.reserve(all.size());
    for (const RawBar& bar : all) {
      const Date d = bar.dt.date();
      if (d < *start || d > clock.latest_trade_date || (end && d > *end)) continue;
      in_range.push_back(&bar);
    }
    // A longer range loses its oldest bars and keeps the latest 700.
    const std::span<const RawBar* const> page = std::span(in_range).last(std::min<size_t>(in_range.size(), 700));
    const std::string rows = rows_text(page, price_scale, false, ex_right_objects(s, all, page));
    // Adjusted rows are filed under a prefixed key, such as "qfqday".
    const std::string key = forward ? "qfq" + p[1] : p[1];
    return Reply{.body = json_reply(p[0], key, rows), .content_type = "application/json"};
  }
};

FakeVendor::FakeVendor() : FakeVendor(32) {}

FakeVendor::FakeVendor(std::size_t workers) : state_(std::make_shared<State>()) {
  // A new vendor stands at 10:30 on a Monday, so tests get the same market state on any day they
  // run.
  state_->fixed_clock = clock_at(at(*Date::from_ymd(2024, 5, 6), 10, 30, 0));
  // The handler owns a share of the state and does not refer to the `FakeVendor` itself.
  std::shared_ptr<State> state = state_;
  server_ = std::make_unique<net::testing::LoopbackServer>(
      [state](const RecordedRequest& request) { return state->serve(request); }, workers);
}

// The flag is set and the waiters woken before the server goes: a stalled request waits without a
// limit and would otherwise hold its worker.
FakeVendor::~FakeVendor() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  state_->changed.notify_all();
  server_.reset();
}

std::string FakeVendor::base_url() const { return server_->base_url(); }

void FakeVendor::set_clock(DateTime time) {
  std::unique_lock lock(state_->data_mutex);
  state_->running_clock.reset();
  state_->fixed_clock = clock_at(time);
}

// Takes the state as given, with no weekday or session rule, so a test can make a holiday or let
// the two exchanges differ.
void FakeVendor::set_clock(DateTime time, Date trade_date, protocol::ExchangeState sh, protocol::ExchangeState sz) {
  std::unique_lock lock(state_->data_mutex);
  state_->running_clock.reset();
  state_->fixed_clock = protocol::MarketClock{.beijing_time = time, .sh = sh, .sz = sz, .latest_trade_date = trade_date};
}

void FakeVendor::follow_system_clock() {
  std::unique_lock lock(state_->data_mutex);
  state_->fixed_clock.reset();
  state_->running_clock.reset();
}

// The fixed clock has to be cleared, since `clock()` would prefer it.
void FakeVendor::run_clock_from(DateTime time) {
  std::unique_lock lock(state_->data_mutex);
  state_->fixed_clock.reset();
  state_->running_clock.emplace(time, std::chrono::steady_clock::now());
}

protocol::MarketClock FakeVendor::clock() const {
  std::shared_lock lock(state_->data_mutex);
  return state_->clock();
}

// Replaces the whole series for that symbol and period. The sort is needed: quotes stop at the
// first later bar, and K-line pages take the end of the list as the latest. It runs before the
// lock is taken, so replies are not held up by it.
void FakeVendor::set_bars(const Symbol& symbol, Period period, std::vector<RawBar> bars) {
  std::ranges::sort(bars, {}, &RawBar::dt);
  std::unique_lock lock(state_->data_mutex);
  state_->series[{symbol, period}] = std::move(bars);
}

void FakeVendor::set_forward_adjusted(const Symbol& symbol, std::vector<RawBar> daily) {
  std::ranges::sort(daily, {}, &RawBar::dt);
  std::unique_lock lock(state_->data_mutex);
  state_->forward_adjusted[symbol] = std::move(daily);
}

void FakeVendor::add_dividend(const Symbol& symbol, VendorDividend dividend) {
  std::unique_lock lock(state_->data_mutex);
  auto& list = state_->dividends[symbol];
  list.push_back(std::move(dividend));
  // Date order is what price adjustment and the ex-right objects build on, so it is restored after
  // each addition.
  std::ranges::sort(list, {}, &VendorDividend::ex_date);
}

std::vector<RawBar> FakeVendor::bars(const Symbol& symbol, Period period) const {
  std::shared_lock lock(state_->data_mutex);
  // Weeks are folded from all days up to the last possible date, so the clock does not limit them
  // here as it does in a reply.
  if (period == Period::week) return state_->daily_or_weekly(symbol, period, false, Date::max());
  auto it = state_->series.find({symbol, period});
  return it == state_->series.end() ? std::vector<RawBar>{} : it->second;
}

void FakeVendor::set_quote(protocol::Quote quote) {
  std::unique_lock lock(state_->data_mutex);
  // Copied first, because the quote is moved from in the next statement.
  const Symbol s = quote.instrument.symbol;
  state_->quotes[s] = std::move(quote);
}

// The symbol does not vanish from replies; it goes back to a quote generated from its bars.
void FakeVendor::remove_quote(const Symbol& symbol) {
  std::unique_lock lock(state_->data_mutex);
  state_->quotes.erase(symbol);
}

void FakeVendor::set_name(const Symbol& symbol, std::string name) {
  std::unique_lock lock(state_->data_mutex);
  state_->names[symbol] = std::move(name);
}

void FakeVendor::set_search_records(std::vector<SearchRecord> records) {
  std::unique_lock lock(state_->data_mutex);
  state_->search_records = std::move(records);
}

// Drops all earlier faults of the endpoint, whereas `add_fault` puts the new one behind them,
// where it applies once those before it do not match.
void FakeVendor::set_fault(VendorEndpoint endpoint, VendorFault fault) {
  std::lock_guard lock(state_->mutex);
  state_->faults[endpoint] = {std::move(fault)};
}

void FakeVendor::add_fault(VendorEndpoint endpoint, VendorFault fault) {
  std::lock_guard lock(state_->mutex);
  state_->faults[endpoint].push_back(std::move(fault));
}

void FakeVendor::clear_faults() {
  std::lock_guard lock(state_->mutex);
  state_->faults.clear();
}

void FakeVendor::set_latency(std::chrono::milliseconds latency) {
  std::lock_guard lock(state_->mutex);
  state_->latency = latency;
}

// Frees the stalled requests and also clears `stall` on the installed faults, so that later
// requests do not stall on them. The faults themselves stay, with their delay, status or body
// still in force.
void FakeVendor::release() {
  {
    std::lock_guard lock(state_->mutex);
    ++state_->release_generation;
    for (auto& [endpoint, list] : state_->faults) {
      for (auto& fault : list) fault.stall = false;
    }
  }
  state_->changed.notify_all();
}

// Counts requests stalled at this moment, so it tells a test when a release will find something to
// free.
bool FakeVendor::wait_for_stalled(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, timeout, [&] { return state_->stalled >= count; });
}

std::vector<RecordedRequest> FakeVendor::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

// The log holds no endpoint, so each target is classified again by the same prefixes `serve` uses.
std::vector<RecordedRequest> FakeVendor::requests(VendorEndpoint endpoint) const {
  std::lock_guard lock(state_->mutex);
  std::vector<RecordedRequest> out;
  for (const RecordedRequest& r : state_->requests) {
    if (endpoint_of(r.target) == endpoint) out.push_back(r);
  }
  return out;
}

std::size_t FakeVendor::request_count() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests.size();
}

std::size_t FakeVendor::request_count(VendorEndpoint endpoint) const { return requests(endpoint).size(); }

// Empties the log alone: fault counters and stalled requests carry on as they were.
void FakeVendor::clear_requests() {
  std::lock_guard lock(state_->mutex);
  state_->requests.clear();
}

// The K-line prefixes include the '?', so such a path without a query is unknown and gets a 404.
std::optional<VendorEndpoint> FakeVendor::endpoint_of(std::string_view target) {
  if (target.starts_with("/q=")) return VendorEndpoint::quote;
  if (target.starts_with("/s3/")) return VendorEndpoint::search;
  if (target.starts_with("/appstock/app/kline/mkline?")) return VendorEndpoint::minute_kline;
  if (target.starts_with("/appstock/app/newfqkline/get?")) return VendorEndpoint::daily_kline;
  return std::nullopt;
}

// Empty parts are kept because the position gives the meaning:
// "param=sh600000,day,2024-01-01,,700,qfq" yields six parts with an empty fourth, the open end
// date. The text is used without percent-decoding.
std::vector<std::string> FakeVendor::kline_params(std::string_view target) {
  std::vector<std::string> out;
  const size_t at = target.find("param=");
  if (at == std::string_view::npos) return out;
  std::string_view rest = target.substr(at + 6);
  rest = rest.substr(0, rest.find('&'));
  size_t pos = 0;
  while (true) {
    const size_t comma = rest.find(',', pos);
    out.emplace_back(rest.substr(pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos));
    if (comma == std::string_view::npos) break;
    pos = comma + 1;
  }
  return out;
}

// Unlike `kline_params`, this drops empty parts, since entries have no fixed position:
// "/q=sh600000,,sz000001" gives two.
std::vector<std::string> FakeVendor::quote_entries(std::string_view target) {
  std::vector<std::string> out;
  if (!target.starts_with("/q=")) return out;
  std::string_view rest = target.substr(3);
  size_t pos = 0;
  while (pos <= rest.size()) {
    const size_t comma = rest.find(',', pos);
    const size_t end = comma == std::string_view::npos ? rest.size() : comma;
    if (end > pos) out.emplace_back(rest.substr(pos, end - pos));
    if (comma == std::string_view::npos) break;
    pos = comma + 1;
  }
  return out;
}

// The query is split at '&' before the value is decoded, so an escaped "%26" stays part of the
// search text.
std::string FakeVendor::search_query(std::string_view target) {
  const size_t question = target.find('?');
  if (question == std::string_view::npos) return "";
  std::string_view query = target.substr(question + 1);
  size_t pos = 0;
  while (pos <= query.size()) {
    const size_t amp = query.find('&', pos);
    const std::string_view pair = query.substr(pos, amp == std::string_view::npos ? std::string_view::npos : amp - pos);
    if (pair.starts_with("q=")) return percent_decoded(pair.substr(2));
    if (amp == std::string_view::npos) break;
    pos = amp + 1;
  }
  return "";
}

}  // namespace strovant::testing
