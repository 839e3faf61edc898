/*
 * Exercises the HTTP client against a real server on the loopback interface, first with whole-body
 * calls and ordered batches, then with streaming callbacks. Each test scripts its replies in the
 * handler of a LoopbackServer, builds a client with make_client, and checks the results, often
 * together with the requests the server recorded. Replies that never end are used where a
 * time-out, a stop or an exception must be what ends the transfer. Upper time bounds are wide,
 * since they only have to tell a prompt end from a hang.
 */
#include "net/http_client.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "net/testing/loopback_server.hpp"

namespace strovant::net {
namespace {

using namespace std::chrono_literals;
using testing::LoopbackServer;
using testing::RecordedRequest;
using testing::Reply;

// Uses EXPECT because ASSERT works only in functions that return void. The message is evaluated
// only when the check fails, which is when error() holds something.
HttpClient make_client(HttpClientOptions options = {}) {
  auto client = HttpClient::create(std::move(options));
  EXPECT_TRUE(client) << client.error().message;
  return *client;
}

TEST(HttpClientTest, SendsTheTargetAndUserAgentAndReadsTheBody) {
  LoopbackServer server([](const RecordedRequest& r) { return Reply{.body = "echo " + r.target}; });
  auto client = make_client({.user_agent = "Agent/1.0 (test)"});

  // The target has no '?', so "q=" and the comma are part of the path and must arrive without
  // being escaped.
  auto reply = client.get(server.base_url() + "/q=sh600000,sz000001");
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->body, "echo /q=sh600000,sz000001");

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/q=sh600000,sz000001");
  // The name is in lower case on purpose: header() ignores case, so the test does not depend on
  // how the client spells it.
  EXPECT_EQ(requests[0].header("user-agent"), "Agent/1.0 (test)");
}

TEST(HttpClientTest, OnlyStatusesFrom400To599AreErrorsAndRedirectsAreNotFollowed) {
  struct Case {
    int status;
    bool error;
  };
  // The values sit on both edges of the error range: 399 is the last status handed back as a
  // reply, 400 the first error and 599 the last.
  const Case cases[] = {{200, false}, {204, false}, {302, false}, {399, false},
                        {400, true},  {404, true},  {503, true},  {599, true}};
  LoopbackServer server([](const RecordedRequest& r) {
    // Each request names the status it wants, so "/503" is answered with 503.
    const int status = std::stoi(r.target.substr(1));
    // A 204 reply carries no body on the wire.
    return Reply{.status = status, .body = status == 204 ? "" : "body"};
  });
  auto client = make_client();
  for (const auto& c : cases) {
    auto reply = client.get(server.base_url() + "/" + std::to_string(c.status));
    // The message is read only for a failed reply, because a successful one has no error().
    ASSERT_EQ(!reply, c.error) << c.status << (reply ? "" : reply.error().message);
    if (c.error) {
      EXPECT_EQ(reply.error().kind, HttpErrorKind::Status) << c.status;
      EXPECT_EQ(reply.error().status, c.status);
      EXPECT_NE(reply.error().message.find(std::to_string(c.status)), std::string::npos);
      // The number itself belongs in the message as the status, so the search is for "/503", which
      // could only come from the path.
      EXPECT_EQ(reply.error().message.find("/" + std::to_string(c.status)), std::string::npos)
          << "the path stays out of messages: " << reply.error().message;
    } else {
      EXPECT_EQ(reply->status, c.status);
    }
  }
  // A redirect is handed back as it is, never followed.
  EXPECT_EQ(server.request_count(), std::size(cases));
}

TEST(HttpClientTest, TotalTimeOutCutsAReplyThatNeverEnds) {
  LoopbackServer server([](const RecordedRequest&) { return Reply{.body = "v_partial=", .never_end = true}; });
  // The connect limit is far longer than the total one, so an end after about 300 ms can only come
  // from the total time-out.
  auto client = make_client({.connect_timeout = 2000ms, .total_timeout = 300ms});
  const auto started = std::chrono::steady_clock::now();
  auto reply = client.get(server.base_url() + "/q=sh600000");
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().kind, HttpErrorKind::Timeout) << reply.error().message;
  // The time-out ended the call, not a failure on the way: it took about the 300 ms asked for. The HTTP
  // library's timer may fire a little early, so the lower bound leaves it that granularity.
  EXPECT_GE(took, 250ms);
  EXPECT_LT(took, 5s);
}

TEST(HttpClientTest, ConnectionRefusedAndBadUrlsFailWithTheirKinds) {
  uint16_t closed_port = 0;
  {
    // The server is destroyed at the end of this block, which leaves a port number that was valid
    // a moment ago and where nothing listens any more.
    LoopbackServer gone([](const RecordedRequest&) { return Reply{}; });
    closed_port = gone.port();
  }
  struct Case {
    std::string url;
    HttpErrorKind kind;
  };
  // The ftp and file addresses are well formed, yet they must fail with the same kind as text that
  // is no URL at all.
  const Case cases[] = {
      {"http://127.0.0.1:" + std::to_string(closed_port) + "/", HttpErrorKind::Connect},
      {"ftp://127.0.0.1/file", HttpErrorKind::InvalidUrl},
      {"file:///etc/passwd", HttpErrorKind::InvalidUrl},
      {"not a url", HttpErrorKind::InvalidUrl},
      {"/relative/path", HttpErrorKind::InvalidUrl},
  };
  // Short limits keep the test from hanging if the closed port does not refuse the connection at
  // once.
  auto client = make_client({.connect_timeout = 2000ms, .total_timeout = 3000ms});
  for (const auto& c : cases) {
    auto reply = client.get(c.url);
    ASSERT_FALSE(reply) << c.url;
    EXPECT_EQ(reply.error().kind, c.kind) << c.url << ": " << reply.error().message;
  }
}

TEST(HttpClientTest, BaseAddressSendsEveryRequestToItWithPathAndQueryUnchanged) {
  LoopbackServer server([](const RecordedRequest&) { return Reply{.body = "ok"}; });
  auto client = make_client({.base = BaseAddress{.host = "127.0.0.1", .port = server.port()}});
  // Names under .invalid never resolve, so a request that went past the base address would fail
  // instead of leaving the machine. The https addresses also show that the scheme is replaced,
  // since the test server speaks plain HTTP.
  const std::string urls[] = {
      "https://quotes.vendor.invalid/q=marketStat,sh000001",
      "https://search.vendor.invalid/s3/?v=2&t=all&c=1&q=%E6%B5%A6+a",
      "http://other.invalid:8443/appstock/app/kline/mkline?param=sz000001,m5,,800",
  };
  for (const auto& url : urls) {
    auto reply = client.get(url);
    ASSERT_TRUE(reply) << url << ": " << reply.error().message;
  }
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].target, "/q=marketStat,sh000001");
  // The escapes and the '+' must come through as written; decoding and encoding the query again
  // could turn the '+' into "%20".
  EXPECT_EQ(requests[1].target, "/s3/?v=2&t=all&c=1&q=%E6%B5%A6+a");
  EXPECT_EQ(requests[2].target, "/appstock/app/kline/mkline?param=sz000001,m5,,800");
  // The Host header names the base address with its port, not the host in the requested URL.
  EXPECT_EQ(requests[0].header("host"), "127.0.0.1:" + std::to_string(server.port()));
}

TEST(HttpClientTest, PostsBodyAndHeaders) {
  // Method and body come back in one string, so a single comparison covers both.
  LoopbackServer server([](const RecordedRequest& r) { return Reply{.body = r.method + ":" + r.body}; });
  auto client = make_client();
  HttpRequest request{.method = HttpRequest::Method::Post,
                      .url = server.base_url() + "/hook",
                      .headers = {{"Content-Type", "application/json"}},
                      .body = R"({"msgtype":"text"})"};
  auto reply = client.send(request);
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ(reply->body, R"(POST:{"msgtype":"text"})");
  // If nothing was recorded, at(0) throws and fails the test, where an index would read past the
  // end.
  EXPECT_EQ(server.requests().at(0).header("content-type"), "application/json");
}

// Requests "/{index}" with the handler's delay; collects what the sink saw.
struct BatchRun {
  // The three lists run in parallel: entry k of each describes the k-th delivery, and order holds
  // the index of the request it belonged to.
  std::vector<std::size_t> order;
  std::vector<std::string> bodies;
  std::vector<int> statuses;
};

// Sends count requests and returns once the batch is over. With the default stop_after the sink
// never asks to stop.
BatchRun run_batch(const HttpClient& client, const LoopbackServer& server, std::size_t count,
                   std::size_t max_in_flight, std::size_t stop_after = SIZE_MAX) {
  std::vector<HttpRequest> requests(count);
  for (std::size_t i = 0; i < count; ++i) requests[i].url = server.base_url() + "/" + std::to_string(i);
  BatchRun run;
  // The lists are filled without a lock, so this relies on the sink being called by one thread at
  // a time and not after send_in_order has returned.
  client.send_in_order(requests, max_in_flight, [&](std::size_t index, HttpResult result) {
    run.order.push_back(index);
    run.bodies.push_back(result ? result->body : "");
    // A failed request still takes its place in the lists, with an empty body and the status from
    // its error.
    run.statuses.push_back(result ? result->status : result.error().status);
    // The size already includes this delivery, so a stop_after of 1 makes the first call return
    // false.
    return run.order.size() < stop_after;
  });
  return run;
}

TEST(HttpClientTest, BatchDeliversInRequestOrderWhateverTheCompletionOrder) {
  // Later requests answer first.
  LoopbackServer server([](const RecordedRequest& r) {
    const int i = std::stoi(r.target.substr(1));
    // Request 0 waits 60 ms and request 5 only 10 ms. All six fit within the limit of 8, so they
    // run together and finish roughly in reverse.
    std::this_thread::sleep_for(std::chrono::milliseconds(10 * (6 - i)));
    // The failure sits in the middle to show that an error neither ends the batch nor shifts the
    // results after it.
    return Reply{.status = i == 3 ? 503 : 200, .body = "b" + std::to_string(i)};
  });
  auto client = make_client();
  const BatchRun run = run_batch(client, server, 6, 8);
  EXPECT_EQ(run.order, (std::vector<std::size_t>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(run.bodies, (std::vector<std::string>{"b0", "b1", "b2", "", "b4", "b5"}));
  EXPECT_EQ(run.statuses, (std::vector<int>{200, 200, 200, 503, 200, 200}));
}

TEST(HttpClientTest, BatchNeverHasMoreThanTheLimitInFlight) {
  // The first requests are held until the limit is reached (or a second passes), so a client that
  // opened more would show it in the peak count; later ones answer at once.
  struct Case {
    std::size_t count;
    std::size_t limit;
  };
  // The cases cover more requests than the limit, fewer than the limit (5 of 8, so the peak is 5),
  // a count that is no multiple of the limit, and strictly one at a time.
  for (const Case c : {Case{20, 8}, Case{5, 8}, Case{7, 3}, Case{4, 1}}) {
    // The handler needs the server, which does not exist until the handler has been passed to it.
    // The pointer is set before the first request is sent.
    LoopbackServer* self = nullptr;
    const std::size_t expected_peak = std::min(c.count, c.limit);
    LoopbackServer server([&](const RecordedRequest&) {
      // The request being handled is already in request_count(), so with a limit of 8 exactly the
      // first eight requests wait for each other.
      if (self->request_count() <= expected_peak) self->wait_for_in_flight(expected_peak, 1000ms);
      // The pause keeps the handlers overlapping a little longer, so a request sent beyond the
      // limit would raise the peak.
      self->pause(30ms);
      return Reply{.body = "x"};
    });
    self = &server;
    auto client = make_client();
    const BatchRun run = run_batch(client, server, c.count, c.limit);
    EXPECT_EQ(run.order.size(), c.count);
    EXPECT_EQ(server.request_count(), c.count);
    // Equality checks both directions: a higher peak breaks the limit, and a lower one means the
    // client did not use it fully.
    EXPECT_EQ(server.max_in_flight(), expected_peak) << c.count << " with limit " << c.limit;
  }
}

TEST(HttpClientTest, BatchStopsWhenTheSinkSaysSo) {
  // The first request answers at once, the others slowly: after the sink stops at the first result, only
  // the request that was already in flight (and at most the one started as the first finished) was sent.
  LoopbackServer* self = nullptr;
  LoopbackServer server([&](const RecordedRequest& r) {
    // The pause keeps "/1" from finishing before the sink's answer takes effect, which would free
    // a slot for yet another request.
    if (r.target != "/0") self->pause(300ms);
    return Reply{.body = "x"};
  });
  self = &server;
  auto client = make_client();
  const BatchRun run = run_batch(client, server, 40, 2, /*stop_after=*/1);
  // The request that was still in flight is not delivered to the sink after it has said stop.
  EXPECT_EQ(run.order, std::vector<std::size_t>{0});
  EXPECT_LE(server.request_count(), 3u);
}

TEST(HttpClientTest, CopiesShareOneClientAcrossThreads) {
  LoopbackServer server([](const RecordedRequest& r) { return Reply{.body = r.target}; });
  auto client = make_client();
  std::atomic<int> ok = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Each thread works on its own copy of the client. The captured copy is const, so get must be
    // callable on a const client.
    threads.emplace_back([copy = client, &server, &ok, t] {
      for (int i = 0; i < 10; ++i) {
        const std::string path = "/" + std::to_string(t) + "/" + std::to_string(i);
        auto reply = copy.get(server.base_url() + path);
        // Every request has a path of its own, so a reply that reached the wrong thread would not
        // be counted. Four threads with ten requests each make 40.
        if (reply && reply->body == path) ++ok;
      }
    });
  }
  // The threads use server and ok by reference, so they must end before the count is read and the
  // server is destroyed.
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok, 40);
}

// Sets only the address and leaves the other fields at their defaults, so each test changes just
// what it is about.
HttpRequest get_request(std::string url) {
  HttpRequest request;
  request.url = std::move(url);
  return request;
}

TEST(HttpClientStreamTest, ChunksArriveInOrderAndTheCallbackCanStop) {
  // The handler refers to this list on the server's threads, so it is declared before the server
  // and outlives it.
  const std::vector<std::string> parts = {"data: one\n\n", "data: two\n\n", "data: three\n\n"};
  LoopbackServer server([&](const RecordedRequest& r) {
    // "/stop" keeps the reply open after its chunks, so only the callback can end the transfer.
    return Reply{.body = "head;", .content_type = "text/event-stream", .chunks = parts, .chunk_gap = 30ms,
                 .never_end = r.target == "/stop"};
  });
  auto client = make_client({.connect_timeout = 2000ms, .total_timeout = 20000ms});

  std::vector<int> statuses;
  std::vector<std::string> got;
  StreamHandlers all{.on_status = [&](int status) { statuses.push_back(status); },
                     .on_chunk = [&](std::string_view chunk) {
                       // Checked inside the callback, because afterwards the two records could no
                       // longer show which came first.
                       EXPECT_EQ(statuses.size(), 1u) << "the status comes before any chunk";
                       got.emplace_back(chunk);
                       return true;
                     }};
  auto whole = client.send_streaming(get_request(server.base_url() + "/all"), all);
  ASSERT_TRUE(whole) << whole.error().message;
  EXPECT_EQ(whole->status, 200);
  EXPECT_EQ(whole->end, StreamEnd::Complete);
  EXPECT_EQ(statuses, std::vector<int>{200});
  std::string joined;
  for (const auto& g : got) joined += g;
  // Only the joined text is compared, because the network may split or merge the server's writes.
  EXPECT_EQ(joined, "head;data: one\n\ndata: two\n\ndata: three\n\n");
  // The gaps make each write its own piece: the body is handed over as it arrives, not at the end.
  EXPECT_GE(got.size(), 3u);

  // Stopping after the second piece of text, on a reply that would never end.
  std::string seen;
  StreamHandlers stopping{.on_status = {}, .on_chunk = [&](std::string_view chunk) {
                            seen += chunk;
                            // Searches all the text so far and not just this chunk, since "two"
                            // could be split between chunks.
                            return seen.find("two") == std::string::npos;
                          }};
  const auto started = std::chrono::steady_clock::now();
  auto stopped = client.send_streaming(get_request(server.base_url() + "/stop"), stopping);
  ASSERT_TRUE(stopped) << stopped.error().message;
  // Stopping from the callback is a normal end with a result and a status, not an error.
  EXPECT_EQ(stopped->end, StreamEnd::Stopped);
  EXPECT_EQ(stopped->status, 200);
  // The 30 ms gap before the third part gives the stop time to take effect before "three" is sent.
  EXPECT_EQ(seen.find("three"), std::string::npos) << seen;
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

TEST(HttpClientStreamTest, TheAnnouncedLengthComesAfterTheStatusOrNoneForChunkedReplies) {
  LoopbackServer server([](const RecordedRequest& r) {
    // Body and chunks hold 3 + 2 + 1 = 6 bytes, the length that "/sized" announces below.
    Reply reply{.body = "abc", .chunks = {"de", "f"}, .chunk_gap = 10ms};
    if (r.target == "/sized") reply.content_length = 6;
    // Without chunks the server sends the body as plain content with its length, here 3.
    if (r.target == "/plain") reply.chunks.clear();
    return reply;
  });
  auto client = make_client({.connect_timeout = 2000ms, .total_timeout = 20000ms});
  const std::vector<std::pair<std::string, std::optional<uint64_t>>> cases = {
      {"/sized", 6}, {"/chunked", std::nullopt}, {"/plain", 3}};
  for (const auto& [path, expected] : cases) {
    std::vector<std::string> order;
    // The start value 999 is neither a length used here nor empty, so a callback that never ran
    // cannot pass for one that reported nullopt.
    std::optional<uint64_t> length = 999;
    std::string body;
    StreamHandlers handlers{.on_status = [&](int) { order.push_back("status"); },
                            .on_length = [&](std::optional<uint64_t> l) { order.push_back("length"); length = l; },
                            .on_chunk = [&](std::string_view chunk) {
                              body += chunk;
                              return true;
                            }};
    auto result = client.send_streaming(get_request(server.base_url() + path), handlers);
    ASSERT_TRUE(result) << path << ": " << result.error().message;
    // The exact comparison also shows that each of the two callbacks ran once.
    EXPECT_EQ(order, (std::vector<std::string>{"status", "length"})) << path;
    EXPECT_EQ(length, expected) << path;
    EXPECT_EQ(body, path == "/plain" ? "abc" : "abcdef") << path;
  }
}

TEST(HttpClientStreamTest, StopTokenEndsAReplyThatNeverEnds) {
  LoopbackServer server([](const RecordedRequest& r) {
    // "/silent" sends its headers and then nothing at all.
    return Reply{.body = r.target == "/silent" ? "" : "data: first\n\n", .content_type = "text/event-stream",
                 .never_end = true};
  });
  auto client = make_client({.connect_timeout = 2000ms, .total_timeout = 30000ms});
  // With "/talking" the stop comes after some text has arrived. With "/silent" no chunk is ever
  // delivered, so the client has to notice the stop without the help of incoming data.
  for (const std::string path : {"/talking", "/silent"}) {
    std::stop_source source;
    std::atomic<bool> first_seen = false;
    // For "/silent" the status is the only sign that the reply has begun, so it releases the
    // stopper thread in place of a chunk.
    StreamHandlers handlers{.on_status = [&](int) { if (path == "/silent") first_seen = true; },
                            .on_chunk = [&](std::string_view) {
                              first_seen = true;
                              return true;
                            }};
    // A plain variable is enough: the stopper writes it, and the test reads it only after join().
    std::chrono::steady_clock::time_point requested;
    std::thread stopper([&] {
      while (!first_seen) std::this_thread::sleep_for(5ms);
      // Lets the client go back to waiting for data, so the stop reaches an idle transfer and not
      // one busy in a callback.
      std::this_thread::sleep_for(50ms);
      requested = std::chrono::steady_clock::now();
      source.request_stop();
    });
    auto result = client.send_streaming(get_request(server.base_url() + path), handlers, source.get_token());
    // Taken before join(), so the time spent on ending the stopper thread is not measured.
    const auto returned = std::chrono::steady_clock::now();
    stopper.join();
    const auto took = returned - requested;
    ASSERT_TRUE(result) << path << ": " << result.error().message;
    // A cancelled transfer still yields a result, and it keeps the status that had already
    // arrived.
    EXPECT_EQ(result->end, StreamEnd::Cancelled) << path;
    EXPECT_EQ(result->status, 200) << path;
    // Far inside the 30 s total time-out: the stop, not the clock, ended the transfer. The bound leaves a
    // loaded machine room; the transfer's own time-out is three times as far.
    EXPECT_LT(took, 10s) << path;
  }

  // A stop requested before the call sends nothing.
  std::stop_source early;
  early.request_stop();
  // The server has already answered the two requests above, so the count is compared with this
  // value and not with zero.
  const std::size_t before = server.request_count();
  auto result = client.send_streaming(get_request(server.base_url() + "/never"), {}, early.get_token());
  ASSERT_TRUE(result);
  EXPECT_EQ(result->end, StreamEnd::Cancelled);
  // No reply ever arrived, so there is no status to report and it stays 0.
  EXPECT_EQ(result->status, 0);
  EXPECT_EQ(server.request_count(), before);
}

TEST(HttpClientStreamTest, ErrorStatusesCarryTheirBodyAndOthersStream) {
  struct Case {
    int status;
    std::string body;
    std::vector<std::string> chunks;
    bool error;
  };
  const std::string record = R"({"code":"quota_exceeded","message":"今日额度已用完"})";
  // Error bodies come both whole and in chunks, one of them split in the middle of its JSON,
  // because the client must collect them the same way. The last two are no errors and must reach
  // the chunk callback.
  const Case cases[] = {
      {400, record, {}, true},
      {401, "", {R"({"code":)", R"("unauthorized","message":"x"})"}, true},
      {500, "<html><body>Internal Server Error</body></html>", {}, true},
      {503, "", {"busy"}, true},
      {599, "x", {}, true},
      // Only the first part of an oversized error body is kept.
      {502, std::string(kErrorBodyLimit + 4096, 'e'), {}, true},
      {302, "moved", {}, false},
      {201, "", {"data: a\n\n"}, false},
  };
  LoopbackServer server([&](const RecordedRequest& r) {
    // The path has several segments, so the status is read after the last slash:
    // "/v1/secret-token/503" gives 503.
    const int status = std::stoi(r.target.substr(r.target.rfind('/') + 1));
    // The reply is looked up by its status, so a status may appear only once in the table.
    for (const auto& c : cases) {
      if (c.status == status) return Reply{.status = status, .body = c.body, .chunks = c.chunks};
    }
    return Reply{.status = 404};
  });
  auto client = make_client();
  for (const auto& c : cases) {
    std::string expected = c.body;
    for (const auto& chunk : c.chunks) expected += chunk;
    // The 502 body is 4096 bytes over the limit and is expected cut to kErrorBodyLimit. The
    // minimum is needed because resize would pad the shorter bodies with zero bytes.
    if (c.error) expected.resize(std::min(expected.size(), kErrorBodyLimit));
    std::string streamed;
    StreamHandlers handlers{.on_status = {}, .on_chunk = [&](std::string_view chunk) {
                              streamed += chunk;
                              return true;
                            }};
    // The path contains a word that is easy to search for, to check below that error messages do
    // not repeat the path.
    HttpRequest request = get_request(server.base_url() + "/v1/secret-token/" + std::to_string(c.status));
    request.method = HttpRequest::Method::Post;
    request.body = "{}";
    auto result = client.send_streaming(request, handlers);
    ASSERT_EQ(!result, c.error) << c.status;
    if (c.error) {
      EXPECT_EQ(result.error().kind, HttpErrorKind::Status) << c.status;
      EXPECT_EQ(result.error().status, c.status);
      EXPECT_EQ(result.error().body, expected) << c.status;
      EXPECT_EQ(streamed, "") << "an error body never reaches the chunk callback";
      EXPECT_EQ(result.error().message.find("secret-token"), std::string::npos) << result.error().message;
    } else {
      EXPECT_EQ(result->status, c.status);
      EXPECT_EQ(result->end, StreamEnd::Complete);
      EXPECT_EQ(streamed, expected) << c.status;
    }
  }
}

TEST(HttpClientStreamTest, FailuresFollowTheWholeBodyRules) {
  uint16_t closed_port = 0;
  {
    // As in the whole-body test, the server is gone after this block and its port refuses
    // connections.
    LoopbackServer gone([](const RecordedRequest&) { return Reply{}; });
    closed_port = gone.port();
  }
  LoopbackServer server([](const RecordedRequest&) {
    return Reply{.body = "data: partial\n\n", .content_type = "text/event-stream", .never_end = true};
  });
  struct Case {
    std::string url;
    // Left empty, the client's own total time-out applies.
    std::optional<std::chrono::milliseconds> timeout;
    HttpErrorKind kind;
  };
  const Case cases[] = {
      {"http://127.0.0.1:" + std::to_string(closed_port) + "/v1/ai/chat?key=abc", std::nullopt,
       HttpErrorKind::Connect},
      {"ftp://127.0.0.1/file", std::nullopt, HttpErrorKind::InvalidUrl},
      // The request's own total time-out replaces the client's 30 s.
      {server.base_url() + "/v1/ai/chat?key=abc", 300ms, HttpErrorKind::Timeout},
  };
  auto client = make_client({.connect_timeout = 2000ms, .total_timeout = 30000ms});
  for (const auto& c : cases) {
    HttpRequest request = get_request(c.url);
    // Set per request, so one client serves the cases with and without a time-out of their own.
    request.total_timeout = c.timeout;
    std::string streamed;
    auto result = client.send_streaming(request, {.on_status = {}, .on_chunk = [&](std::string_view chunk) {
                                                    streamed += chunk;
                                                    return true;
                                                  }});
    ASSERT_FALSE(result) << c.url;
    EXPECT_EQ(result.error().kind, c.kind) << c.url << ": " << result.error().message;
    // Neither the query nor the path may show up in a message, whichever way the request failed.
    EXPECT_EQ(result.error().message.find("key=abc"), std::string::npos) << result.error().message;
    EXPECT_EQ(result.error().message.find("/v1/"), std::string::npos) << result.error().message;
    if (c.kind == HttpErrorKind::Timeout) {
      // Text that arrived before the time-out has already been handed to the callback; the error
      // does not take it back.
      EXPECT_EQ(streamed, "data: partial\n\n");
    }
  }
}

TEST(HttpClientStreamTest, AnExceptionFromACallbackEndsTheTransferAndReachesTheCaller) {
  LoopbackServer server([](const RecordedRequest&) {
    return Reply{.body = "data: first\n\n", .content_type = "text/event-stream", .never_end = true};
  });
  auto client = make_client({.connect_timeout = 2000ms, .total_timeout = 30000ms});
  // The reply never ends by itself, so only the exception can end the transfer before the 30 s
  // limit.
  const StreamHandlers from_chunk{.on_status = {},
                                  .on_chunk = [](std::string_view) -> bool { throw std::runtime_error("chunk"); }};
  EXPECT_THROW((void)client.send_streaming(get_request(server.base_url() + "/"), from_chunk), std::runtime_error);
  // The second case throws before any chunk has been delivered, so both callbacks are shown to
  // pass their exception on to the caller.
  const StreamHandlers from_status{.on_status = [](int) { throw std::runtime_error("status"); },
                                   .on_chunk = [](std::string_view) { return true; }};
  EXPECT_THROW((void)client.send_streaming(get_request(server.base_url() + "/"), from_status), std::runtime_error);
}

}  // namespace
}  // namespace strovant::net
