// A fake of the market-data vendor on 127.0.0.1, for tests that run the real vendor client against it
// (point the client at `base_url()` as its loopback base).
//
// It serves the vendor's four endpoints in the vendor's own formats:
//   /q={entries}                            quote lines and the exchange clock (GB18030 text)
//   /s3/?v=2&t=all&c=1&q={text}             search records (GB18030 text)
//   /appstock/app/kline/mkline?param=…      the newest minute bars (JSON)
//   /appstock/app/newfqkline/get?param=…    pages of 700 daily or weekly bars, raw or forward-adjusted (JSON)
//
// What it answers comes from what the test gives it: an exchange clock with its trade date and the two
// exchanges' states, bar series per (symbol, period), ex-right events, quotes and search records. Bars
// are served as the exchange clock allows: daily and weekly bars up to the trade date (the day's forming
// bar included), minute bars whose bucket has begun. A security without a quote of its own is quoted
// from its daily bars (or at 10.00 when it has none), so a poll of any list of codes is answered.
//
// Every request is recorded (target and headers) before it is answered. A fault set for an endpoint makes
// its replies fail with a status, carry another body, wait, or stall until `release`; a latency delays
// every reply.
//
// Thread contract: every member may be called from any thread while requests are being served; the
// replies see each change from the next request on. The destructor lets stalled replies go and stops
// the server.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/date_time.hpp"
#include "net/testing/loopback_server.hpp"
#include "protocol/market.hpp"
#include "protocol/period.hpp"
#include "protocol/symbol.hpp"

namespace strovant::testing {

enum class VendorEndpoint : uint8_t { quote, search, minute_kline, daily_kline };

// An ex-right event. Daily and weekly pages attach it to the bar dated `ex_date` (or the first one after).
struct VendorDividend {
  base::Date ex_date;
  std::string cash_per_ten = "0";  // yuan per ten shares, as the vendor writes it
  double bonus_per_ten = 0;        // bonus and transferred shares per ten shares
  std::string content;             // the vendor's description; made from the two figures when empty
};

// One search candidate, in the vendor's fields.
struct SearchRecord {
  std::string market;  // "sh" or "sz"
  std::string code;
  std::string name;
  std::string pinyin;
  std::string type_code;  // "GP-A", "ETF", "ZS", …
};

// How the replies of one endpoint misbehave.
struct VendorFault {
  int status = 0;                      // reply with this status and an empty body (0: the normal status)
  std::optional<std::string> body;     // reply with these bytes instead of the normal reply
  std::chrono::milliseconds delay{0};  // wait this long before replying
  bool stall = false;                  // hold the reply until `release` (or the vendor stops)
  std::optional<std::size_t> times;    // lapse after this many requests; none: until cleared
  std::size_t after = 0;               // spare this many requests of the endpoint first
  std::string match;                   // only for targets containing this text ("": every target)
};

class FakeVendor {
 public:
  // Listens from the moment it is built. Its clock starts at 2024-05-06 10:30:00 (a Monday), trade date
  // that day, both exchanges open.
  FakeVendor();
  // Serving up to `workers` requests at once (32 by default): as many as a test stalls at once, and more.
  explicit FakeVendor(std::size_t workers);
  FakeVendor(const FakeVendor&) = delete;
  FakeVendor& operator=(const FakeVendor&) = delete;
  ~FakeVendor();

  std::string base_url() const;  // "http://127.0.0.1:{port}"

  // ---- the exchange clock ----
  // The clock at `time`: trade date that day on a weekday (else the Friday before), each exchange open
  // from 09:15:00 to 15:00:00 of a weekday.
  void set_clock(base::DateTime time);
  void set_clock(base::DateTime time, base::Date trade_date, protocol::ExchangeState sh,
                 protocol::ExchangeState sz);
  // From now on the clock is the system's Beijing time on every request (with the same trade-date and
  // exchange rules); `set_clock` fixes it again.
  void follow_system_clock();
  // From now on the clock starts at `time` and runs on with the system's clock (whole seconds, same
  // trade-date and exchange rules); `set_clock` fixes it again.
  void run_clock_from(base::DateTime time);
  protocol::MarketClock clock() const;

  // ---- bars ----
  // The raw series of a period (any order; kept sorted by label). Weekly bars, when none are set, are
  // folded from the daily bars.
  void set_bars(const protocol::Symbol& symbol, protocol::Period period, std::vector<protocol::RawBar> bars);
  // The forward-adjusted daily series; without one it is computed from the raw days and the ex-right
  // events.
  void set_forward_adjusted(const protocol::Symbol& symbol, std::vector<protocol::RawBar> daily);
  void add_dividend(const protocol::Symbol& symbol, VendorDividend dividend);
  std::vector<protocol::RawBar> bars(const protocol::Symbol& symbol, protocol::Period period) const;

  // ---- quotes and names ----
  // Answered as it stands (its `exchange_at` included) until replaced.
  void set_quote(protocol::Quote quote);
  void remove_quote(const protocol::Symbol& symbol);
  // The name in generated quotes (the code in the form "N600000" by default).
  void set_name(const protocol::Symbol& symbol, std::string name);

  // ---- search ----
  // A query matches a record whose code, name or pinyin contains it (ASCII letters compared without case).
  void set_search_records(std::vector<SearchRecord> records);

  // ---- faults ----
  // `set_fault` replaces the endpoint's faults with this one; `add_fault` adds one after them. A request
  // meets the first of its endpoint's faults whose `match` it contains.
  void set_fault(VendorEndpoint endpoint, VendorFault fault);
  void add_fault(VendorEndpoint endpoint, VendorFault fault);
  void clear_faults();
  // Every reply waits this long first (0: none).
  void set_latency(std::chrono::milliseconds latency);
  // Lets every stalled reply go and ends the stall faults.
  void release();
  // Waits until at least `count` replies are stalled at once; false when `timeout` passes first.
  bool wait_for_stalled(std::size_t count, std::chrono::milliseconds timeout) const;

  // ---- requests ----
  std::vector<net::testing::RecordedRequest> requests() const;
  std::vector<net::testing::RecordedRequest> requests(VendorEndpoint endpoint) const;
  std::size_t request_count() const;
  std::size_t request_count(VendorEndpoint endpoint) const;
  void clear_requests();

  // The endpoint a request target is for, or none for another path.
  static std::optional<VendorEndpoint> endpoint_of(std::string_view target);
  // The comma-separated items of a K-line target's "param=" (empty items kept).
  static std::vector<std::string> kline_params(std::string_view target);
  // The entries of a quote target "/q=a,b,c".
  static std::vector<std::string> quote_entries(std::string_view target);
  // The decoded `q` of a search target.
  static std::string search_query(std::string_view target);

 private:
  struct State;
  std::shared_ptr<State> state_;
  std::unique_ptr<net::testing::LoopbackServer> server_;
};

// The vendor's quote line for a quote (`v_{vendor code}="…";` and a line feed), in UTF-8.
std::string vendor_quote_line(const protocol::Quote& quote);
// The vendor's type code of a security, as its quote line and search records carry it: "GP-A",
// "GP-A-KCB", "GP-A-CYB", "ETF" or "ZS".
std::string vendor_type_code(const protocol::Symbol& symbol);

// A small market for demos and end-to-end runs: the six core indices, a few stocks of every board and a
// fund, with daily bars from 2024-03-01 and minute bars of the last five weekdays up to `last_day`, names
// and search records.
void load_demo_market(FakeVendor& vendor, base::Date last_day);

}  // namespace strovant::testing
