/*
 * Tests the quote client against a real HTTP server on the local machine: the URLs it builds, the
 * headers it sends, how it splits and orders batches, and how it reports errors. A handler in each
 * server test decides the reply and its delay, and the server records the requests for later
 * comparison. The batch tests use the delays to make replies arrive out of order, so that results
 * and errors must follow batch order, not arrival. Handlers that need their own server reach it
 * through a pointer set before the first request is sent.
 */
#include "market/tencent.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "net/testing/loopback_server.hpp"
#include "vendor_fixtures.hpp"

namespace strovant::market {
namespace {

using namespace std::chrono_literals;
using net::testing::LoopbackServer;
using net::testing::RecordedRequest;
using net::testing::Reply;
using testing::sym;

// Main-board stocks 600000, 600001, … in that order.
std::vector<protocol::Symbol> stocks(size_t count) {
  // Consecutive codes let a handler work out the batch from a request's first entry: 600160 gives
  // (600160 - 600000) / 80 = 2.
  std::vector<protocol::Symbol> out;
  for (size_t i = 0; i < count; ++i) out.push_back(sym("sh" + std::to_string(600000 + i)));
  return out;
}

// Answers every quote request with one line per requested entry, in request order.
Reply quote_reply_for(const RecordedRequest& request) {
  std::string body;
  for (const auto& entry : testing::quote_entries(request.target)) body += testing::generated_quote_line(entry);
  // The body is encoded as GB18030, so the client's decoding is exercised along with its parsing.
  return Reply{.body = testing::gb18030(body)};
}

TencentClient loopback_client(const LoopbackServer& server) {
  // Points the client at the server's own port, so the server must stay alive as long as the
  // client is used.
  auto client = build_tencent_client(server.base_url());
  EXPECT_TRUE(client) << client.error().display();
  return *client;
}

std::vector<std::string> codes_of(const std::vector<protocol::Quote>& quotes) {
  std::vector<std::string> out;
  for (const auto& q : quotes) out.push_back(protocol::symbol_vendor_code(q.instrument.symbol));
  return out;
}

TEST(TencentClientTest, ApplicationClientSendsTheBrowserUserAgentWithItsTimeOuts) {
  // No base address means the application's real endpoints. The test reads just the options and
  // endpoint origins and sends nothing.
  auto client = build_tencent_client(std::nullopt);
  ASSERT_TRUE(client) << client.error().display();
  const auto& options = client->http().options();
  EXPECT_EQ(options.user_agent,
            "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) "
            "Chrome/131.0.0.0 Safari/537.36");
  // The length guards the text above, which is joined from two literals: 87 characters, including
  // the space at the join, plus 30.
  EXPECT_EQ(options.user_agent.size(), 117u);
  EXPECT_EQ(options.connect_timeout, 5000ms);
  EXPECT_EQ(options.total_timeout, 15000ms);
  EXPECT_FALSE(options.base);
  EXPECT_FALSE(client->loopback_base());

  // Every endpoint is https in the application.
  for (const auto& origin : {client->endpoints().quote, client->endpoints().search, client->endpoints().minute_kline,
                             client->endpoints().daily_kline}) {
    EXPECT_TRUE(origin.starts_with("https://")) << origin;
  }
}

TEST(TencentClientTest, RefusesABaseThatIsNotALoopbackUrl) {
  // Covers an IP address outside the loopback range, a host name over https, and text that is no
  // URL. Each is refused when the client is built, before any request, and reported as an Http
  // error.
  for (const char* base : {"http://192.0.2.10:8080", "https://vendor.example", "not a url"}) {
    auto client = build_tencent_client(base);
    ASSERT_FALSE(client) << base;
    EXPECT_EQ(client.error().kind(), MarketError::Kind::Http);
  }
}

TEST(TencentClientTest, LoopbackBaseKeepsPathAndQueryOfEveryEndpoint) {
  LoopbackServer server([](const RecordedRequest&) { return Reply{.body = "ok"}; });
  const TencentClient client = loopback_client(server);
  const std::vector<std::string> entries = {"marketStat", "sh000001", "sz399001"};

  // The builders that can refuse their input return an expected value, hence the dereference. The
  // two daily entries differ in their end date and in the final flag, so both forms of each
  // parameter are sent.
  const std::string urls[] = {
      quote_url(client, entries),
      search_url(client, "浦发 yh"),
      *minute_kline_url(client, sym("000001.SZ"), protocol::Period::min5, 800),
      *daily_kline_url(client, sym("600000.SH"), protocol::Period::day, testing::day("2024-03-01"), std::nullopt,
                       true),
      *daily_kline_url(client, sym("510300.SH"), protocol::Period::week, testing::day("2024-03-01"),
                       testing::day("2024-06-28"), false),
  };
  for (const auto& url : urls) {
    auto body = fetch_tencent_body(tencent_request(client, url));
    ASSERT_TRUE(body) << url << ": " << body.error().display();
    EXPECT_EQ(*body, "ok");
  }

  // The fetches above ran one after another, so recorded requests and expected targets pair up by
  // index. The size check must come first to keep that indexing in range.
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), std::size(urls));
  // A missing end date leaves its field empty but keeps the comma, since the parameters go by
  // position. The flag appears as qfq when true and as an empty last field when false. In the
  // search text, UTF-8 bytes are percent-encoded and the space becomes a plus sign.
  const std::string targets[] = {
      "/q=marketStat,sh000001,sz399001",
      "/s3/?v=2&t=all&c=1&q=%E6%B5%A6%E5%8F%91+yh",
      "/appstock/app/kline/mkline?param=sz000001,m5,,800",
      "/appstock/app/newfqkline/get?param=sh600000,day,2024-03-01,,700,qfq",
      "/appstock/app/newfqkline/get?param=sh510300,week,2024-03-01,2024-06-28,700,",
  };
  for (size_t i = 0; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].target, targets[i]);
    EXPECT_EQ(requests[i].header("User-Agent"), kVendorUserAgent);
    EXPECT_EQ(requests[i].header("Host"), "127.0.0.1:" + std::to_string(server.port()));
  }
}

TEST(TencentClientTest, RequestBuildersRefuseWhatTheEndpointsDoNotServe) {
  auto client = build_tencent_client(std::nullopt);
  ASSERT_TRUE(client);
  struct Case {
    // Holds the builder's result, so the URLs are built while the table is filled and the loop
    // just inspects the errors. No request is sent.
    std::expected<std::string, MarketError> url;
    std::string display;
  };
  // The accepted count runs from 1 to 800, so 0 and 801 are the nearest refused values. The minute
  // endpoint rejects day and week periods, and the daily endpoint rejects a minute period.
  const Case cases[] = {
      {minute_kline_url(*client, sym("600000.SH"), protocol::Period::min1, 0), "invalid mkline payload: invalid count 0"},
      {minute_kline_url(*client, sym("600000.SH"), protocol::Period::min1, 801),
       "invalid mkline payload: invalid count 801"},
      {minute_kline_url(*client, sym("600000.SH"), protocol::Period::day, 10), "mkline does not serve 1d"},
      {minute_kline_url(*client, sym("600000.SH"), protocol::Period::week, 10), "mkline does not serve 1w"},
      {daily_kline_url(*client, sym("600000.SH"), protocol::Period::min30, testing::day("2024-03-01"), std::nullopt,
                       false),
       "newfqkline does not serve 30m"},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.url) << c.display;
    EXPECT_EQ(c.url.error().display(), c.display);
  }
  // The smallest accepted count, next to the refused 0 above.
  auto one = minute_kline_url(*client, sym("688001.SH"), protocol::Period::min30, 1);
  ASSERT_TRUE(one);
  EXPECT_TRUE(one->ends_with("/appstock/app/kline/mkline?param=sh688001,m30,,1")) << *one;
}

TEST(FetchQuotesTest, OneRequestPerEightyInBatchOrderNeverMoreThanEightAtOnce) {
  struct Case {
    size_t symbols;
    size_t requests;
  };
  // The request count is the symbol count divided by 80, rounded up: 641 is 8 * 80 + 1, hence 9.
  // That is also the smallest case here with more requests than the limit of eight. Zero symbols
  // must succeed without any request.
  for (const Case c : {Case{0, 0}, Case{80, 1}, Case{81, 2}, Case{641, 9}}) {
    // The handler needs the server that is still being constructed with it, so it goes through
    // this pointer. It is set before the client exists, and so before a request can arrive.
    LoopbackServer* self = nullptr;
    const size_t expected_peak = std::min<size_t>(c.requests, 8);
    LoopbackServer server([&](const RecordedRequest& r) {
      // Hold each request until the expected peak is reached, so that a ninth in flight would show; then
      // answer later batches first.
      if (self->request_count() <= expected_peak) self->wait_for_in_flight(expected_peak, 1000ms);
      const auto entries = testing::quote_entries(r.target);
      // Dropping the two-letter prefix leaves the number, so a request starting with sh600080 is
      // batch 1.
      const size_t batch = entries.empty() ? 0 : (std::stoul(entries[0].substr(2)) - 600000) / 80;
      // Earlier batches wait longer: batch 0 pauses 5 * 10 = 50 ms, batch 8 just 10 ms. The cap at
      // 9 keeps the pause positive.
      self->pause(std::chrono::milliseconds(5 * (10 - static_cast<int>(std::min<size_t>(batch, 9)))));
      return quote_reply_for(r);
    });
    self = &server;
    const TencentClient client = loopback_client(server);
    const auto symbols = stocks(c.symbols);

    auto quotes = fetch_quotes(client, symbols);
    ASSERT_TRUE(quotes) << quotes.error().display();
    EXPECT_EQ(server.request_count(), c.requests) << c.symbols;
    // The peak must be reached as well as not exceeded: a client sending one request at a time
    // would fail here too, for the cases with several batches.
    EXPECT_EQ(server.max_in_flight(), expected_peak) << c.symbols;

    std::vector<std::string> expected;
    for (const auto& s : symbols) expected.push_back(protocol::symbol_vendor_code(s));
    // Replies came back out of order, so this holds only if the client puts the batches together
    // by their position.
    EXPECT_EQ(codes_of(*quotes), expected) << c.symbols;

    // Each request carries its batch's entries; the last one the remainder.
    size_t sent = 0;
    for (const auto& r : server.requests()) {
      const size_t n = testing::quote_entries(r.target).size();
      EXPECT_LE(n, 80u);
      sent += n;
    }
    EXPECT_EQ(sent, c.symbols);
  }
}

TEST(FetchQuotesTest, ExactTargetsOfTwoBatches) {
  LoopbackServer server(quote_reply_for);
  const TencentClient client = loopback_client(server);
  ASSERT_TRUE(fetch_quotes(client, stocks(81)));
  std::string first = "/q=";
  for (size_t i = 0; i < 80; ++i) first += (i ? ",sh" : "sh") + std::to_string(600000 + i);
  std::vector<std::string> targets;
  for (const auto& r : server.requests()) targets.push_back(r.target);
  // The two requests may arrive in either order, so the targets are sorted before comparing. The
  // long one comes first, because 600000 sorts before 600080.
  std::sort(targets.begin(), targets.end());
  EXPECT_EQ(targets, (std::vector<std::string>{first, "/q=sh600080"}));
}

TEST(FetchQuotesTest, FirstFailingBatchInBatchOrderDecides) {
  // Batch 1 fails slowly with an HTTP status; batch 2 fails at once with a bad reply; batch 3 succeeds.
  struct Case {
    // A status of 200 lets batch 1 succeed, which leaves batch 2 as the first failure in order.
    int batch1_status;
    std::string batch2_body;
    std::string display;
  };
  // In the first two rows both batches fail and the HTTP status of batch 1 must win. In the last
  // two, batch 2 decides: one body has no quote assignment at all, the other has one for 600160,
  // the first symbol of that batch, but with too few columns.
  const Case cases[] = {
      {503, "v_sh600160=\"1~x\";", "HTTP status 503 from http://127.0.0.1"},
      {404, "garbage", "HTTP status 404 from http://127.0.0.1"},
      {200, "garbage", "invalid qt payload: missing quote assignments"},
      {200, "v_sh600160=\"1~x\";", "invalid qt payload: 600160.SH: invalid quote columns"},
  };
  for (const auto& c : cases) {
    LoopbackServer* self = nullptr;
    LoopbackServer server([&](const RecordedRequest& r) {
      const auto entries = testing::quote_entries(r.target);
      const size_t batch = (std::stoul(entries.at(0).substr(2)) - 600000) / 80;
      if (batch == 1) {
        // The delay lets the failure of batch 2 arrive first. A client that reported whichever
        // error came first would then return the wrong one.
        self->pause(150ms);
        if (c.batch1_status != 200) return Reply{.status = c.batch1_status, .body = "busy"};
      }
      if (batch == 2) return Reply{.body = c.batch2_body};
      return quote_reply_for(r);
    });
    self = &server;
    const TencentClient client = loopback_client(server);
    // 300 symbols make batches 0 to 3, the last with 60, so there are good batches on both sides
    // of the failing ones.
    auto quotes = fetch_quotes(client, stocks(300));
    ASSERT_FALSE(quotes) << c.display;
    // Only the beginning is compared, because the HTTP message goes on with the server's port,
    // which differs from run to run.
    EXPECT_TRUE(quotes.error().display().starts_with(c.display)) << quotes.error().display();
    if (c.batch1_status != 200) {
      EXPECT_EQ(quotes.error().kind(), MarketError::Kind::Http);
      EXPECT_EQ(quotes.error().as_http()->status, c.batch1_status);
    } else {
      EXPECT_EQ(quotes.error().kind(), MarketError::Kind::Payload);
    }
  }
}

TEST(FetchQuotesTest, ReplyThatNeverEndsIsCutByTheTotalTimeOut) {
  // The body holds a valid quote line but the reply is not completed, so data that has already
  // arrived must not be taken for a full answer.
  LoopbackServer server([](const RecordedRequest&) {
    return Reply{.body = testing::generated_quote_line("sh600000"), .never_end = true};
  });
  // Built from explicit options, so the total limit can be 300 ms instead of the application's 15
  // seconds. The connect limit is longer and does not come into play once the local server has
  // accepted.
  net::HttpClientOptions options{.user_agent = std::string(kVendorUserAgent),
                                 .connect_timeout = 1000ms,
                                 .total_timeout = 300ms};
  auto client = make_tencent_client(options, server.base_url());
  ASSERT_TRUE(client);
  const auto started = std::chrono::steady_clock::now();
  auto quotes = fetch_quotes(*client, stocks(3));
  // The bound is far above the 300 ms limit, to tolerate a slow machine while still catching a
  // client that hangs.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  ASSERT_FALSE(quotes);
  ASSERT_EQ(quotes.error().kind(), MarketError::Kind::Http);
  EXPECT_EQ(quotes.error().as_http()->kind, net::HttpErrorKind::Timeout);
}

TEST(MarketErrorTest, DisplayTexts) {
  struct Case {
    MarketError error;
    std::string display;
    std::string debug;
  };
  // The display text is for reading, the debug text shows the error's structure. A JSON error
  // without a position leaves out the line and column in the first but shows them as 0 in the
  // second. Quotes and the tab stay raw in the display text and are escaped in the debug text.
  const Case cases[] = {
      {MarketError::payload(kFeedQuote, "missing quote assignments"), "invalid qt payload: missing quote assignments",
       R"(Payload { feed: "qt", detail: "missing quote assignments" })"},
      {MarketError::period(kFeedMinuteKline, protocol::Period::day), "mkline does not serve 1d",
       R"(Period { feed: "mkline", period: "1d" })"},
      {MarketError::protocol(protocol::ProtocolError::invalid_decimal("1,0")),
       "invalid decimal price or amount: 1,0", R"(Protocol(InvalidDecimal("1,0")))"},
      {MarketError::json("expected value", 1, 7), "expected value at line 1 column 7",
       R"(Json({ message: "expected value", line: 1, column: 7 }))"},
      {MarketError::json("recursion limit exceeded"), "recursion limit exceeded",
       R"(Json({ message: "recursion limit exceeded", line: 0, column: 0 }))"},
      {MarketError::http({.kind = net::HttpErrorKind::Status, .status = 503, .message = "HTTP status 503 from x"}),
       "HTTP status 503 from x", R"(Http(Status "HTTP status 503 from x"))"},
      {MarketError::payload(kFeedAdjustment, "a \"quoted\"\ttab"), "invalid adjustment factors payload: a \"quoted\"\ttab",
       R"(Payload { feed: "adjustment factors", detail: "a \"quoted\"\ttab" })"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.display(), c.display);
    // Formatting through fmt must give the display text, not the debug one.
    EXPECT_EQ(fmt::format("{}", c.error), c.display);
    EXPECT_EQ(c.error.debug(), c.debug);
  }
}

}  // namespace
}  // namespace strovant::market
