/*
 * Runs a real bridge on a loopback port and talks to it over HTTP, as the page would. The fixture
 * starts it with three small files and a dispatcher that counts its calls, so a test can show both
 * the status of a refused request and that the request never got as far as a command. Tests that
 * depend on exact bytes, on timing or on a connection being closed use RawConnection in place of
 * the HTTP client. The later tests start bridges of their own, with held replies, a preferred port
 * or the assets embedded by the build.
 */
#include "shell/bridge.hpp"

#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "raw_http.hpp"

namespace strovant::shell {
namespace {

constexpr char kScriptBytes[] = "console.log(\"\xe4\xb8\xad\");\n\0tail";
// The length is given explicitly because the script holds a zero byte: building the string from
// the pointer alone would stop there and lose "tail". The 1 taken off is the terminator of the
// literal.
const std::string kScript(kScriptBytes, sizeof kScriptBytes - 1);

using testing::occurrences;
using testing::RawConnection;

struct BridgeFixture : ::testing::Test {
  void SetUp() override {
    // A client whose request the bridge refuses before reading its body meets a closed connection.
    ::signal(SIGPIPE, SIG_IGN);
    std::map<std::string, std::string> files = {
        {"/index.html", "<!doctype html><html lang=\"zh-CN\"><div id=\"root\"></div></html>"},
        {"/assets/index-abc.js", kScript},
        {"/assets/index-abc.css", ":root{--nx-x:1}"},
    };
    auto started = Bridge::start(
        AssetStore::from_files(files),
        [this](std::string_view name, std::string body, commands::Reply reply) {
          // Counted before the name is looked at, so calls to unknown commands count too. The
          // counter is atomic because the bridge need not call this on the test's thread.
          ++calls;
          // Returning false without using the reply tells the bridge that there is no such
          // command; it then writes the "not found" error itself.
          if (name != "echo_command") return false;
          // The answer's text is placed as it is after "ok", so an empty body has to become null
          // to keep the response valid JSON.
          reply(commands::Answer::success(body.empty() ? "null" : std::move(body)));
          return true;
        });
    ASSERT_TRUE(started) << started.error();
    bridge = std::move(*started);
    client = std::make_unique<httplib::Client>("127.0.0.1", bridge->port());
    cookie = bridge->session_cookie_for_tests();
  }

  // The cookie and origin that the bridge expects from its own page; the refusal cases leave out
  // or replace one of them.
  httplib::Headers page_headers() const { return {{"Cookie", cookie}, {"Origin", bridge->origin()}}; }

  httplib::Result post(std::string_view path, const std::string& body, httplib::Headers headers,
                       const char* type = "application/json") {
    return client->Post(std::string(path).c_str(), headers, body, type);
  }

  std::unique_ptr<Bridge> bridge;
  std::unique_ptr<httplib::Client> client;
  std::string cookie;
  std::atomic<int> calls{0};
};

TEST_F(BridgeFixture, AnswersCommandsForThePageOnly) {
  auto ok = post("/ipc/echo_command", R"({"height":1})", page_headers());
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(ok->body, R"({"ok":{"height":1}})");
  // Command names are case sensitive. The error comes back in the "err" member of the body, where
  // a success has "ok".
  auto missing = post("/ipc/Echo_command", "{}", page_headers());
  EXPECT_EQ(missing->body, R"({"err":"Command Echo_command not found"})");
  // Two by now, since the unknown command reached the dispatcher as well.
  const int served = calls;

  // Each row departs from a good page request in one respect, so its status belongs to that
  // respect: 403 for the session or the origin, 421 for the host, 415 for the content type.
  struct Refusal {
    std::string name;
    httplib::Headers headers;
    std::string type;
    int status;
  } refusals[] = {
      {"no cookie", {{"Origin", bridge->origin()}}, "application/json", 403},
      {"wrong cookie",
       {{"Cookie", std::string(kSessionCookie) + "=00"}, {"Origin", bridge->origin()}},
       "application/json",
       403},
      {"foreign host",
       {{"Cookie", cookie},
        {"Origin", bridge->origin()},
        {"Host", fmt::format("evil.example:{}", bridge->port())}},
       "application/json",
       421},
      {"foreign origin", {{"Cookie", cookie}, {"Origin", "http://evil.example"}}, "application/json", 403},
      {"no origin", {{"Cookie", cookie}}, "application/json", 403},
      {"form post", page_headers(), "application/x-www-form-urlencoded", 415},
      {"text post", page_headers(), "text/plain", 415},
  };
  for (const auto& r : refusals) {
    auto res = post("/ipc/echo_command", "{}", r.headers, r.type.c_str());
    ASSERT_TRUE(res) << r.name;
    EXPECT_EQ(res->status, r.status) << r.name;
  }
  EXPECT_EQ(calls, served);  // nothing refused reached the dispatcher

  // The localhost name is accepted too when host and origin both use it, and a charset parameter
  // does not spoil the JSON content type.
  auto localhost = post("/ipc/echo_command", "{}",
                        {{"Cookie", cookie},
                         {"Host", fmt::format("localhost:{}", bridge->port())},
                         {"Origin", fmt::format("http://localhost:{}", bridge->port())}},
                        "application/json; charset=utf-8");
  EXPECT_EQ(localhost->status, 200);

  auto get = client->Get("/ipc/echo_command", {{"Cookie", cookie}});
  EXPECT_EQ(get->status, 405);
  // Only the localhost call was added; the GET was refused before the dispatcher.
  EXPECT_EQ(calls, served + 1);
}

TEST_F(BridgeFixture, RefusesBodiesAboveThirtyTwoMebibytes) {
  const int calls_before_big = calls;
  {
    // Announced above the limit: refused on the head, before the body is read.
    RawConnection raw(bridge->port());
    ASSERT_TRUE(raw.send(fmt::format("POST /ipc/echo_command HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nCookie: {}\r\n"
                                     "Origin: {}\r\nContent-Type: application/json\r\nContent-Length: {}\r\n\r\n",
                                     bridge->port(), cookie, bridge->origin(), kMaxRequestBody + 1)));
    // The result is not checked: the bridge may have answered and closed by now, which makes the
    // send fail. SetUp() ignores SIGPIPE so that such a write does not end the test program.
    raw.send(std::string(1 << 20, ' '));
    const std::string reply = raw.receive(std::chrono::seconds(10));
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 413")) << reply;
    EXPECT_NE(reply.find("Content-Type: text/plain; charset=utf-8"), std::string::npos) << reply;
    EXPECT_TRUE(reply.ends_with("\r\n\r\nrequest body too large: the limit is 32 MiB")) << reply;
  }
  // Sent in chunks, without a length: held to the same limit.
  auto chunked = client->Post(
      "/ipc/echo_command", page_headers(),
      [sent = std::size_t{0}](std::size_t, httplib::DataSink& sink) mutable {
        const std::string piece(1 << 20, ' ');
        // Compared before each piece of 1 MiB is sent. At a limit of 32 MiB, the total after 32
        // pieces equals the limit and is not above it, so a 33rd piece goes out and the body ends
        // one piece too large.
        if (sent > kMaxRequestBody) {
          sink.done();
          return true;
        }
        sent += piece.size();
        return sink.write(piece.data(), piece.size());
      },
      "application/json");
  if (chunked) {  // the bridge may close the connection before the client has sent everything
    EXPECT_EQ(chunked->status, 413);
    EXPECT_EQ(chunked->body, "request body too large: the limit is 32 MiB");
  }
  const int before = calls;
  // Exactly the limit, which is still allowed. A digit followed by spaces is valid JSON, so the
  // size is the only thing being tried.
  std::string at_limit(kMaxRequestBody, ' ');
  at_limit.front() = '1';
  auto fits = post("/ipc/echo_command", at_limit, page_headers());
  EXPECT_EQ(fits->status, 200);
  EXPECT_EQ(calls, before + 1);
  EXPECT_EQ(calls_before_big, before);  // nothing too large reached the dispatcher
}

TEST_F(BridgeFixture, ServesTheEmbeddedFilesByteForByteWithThePolicyOnHtml) {
  auto page = client->Get("/", {{"Cookie", cookie}});
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->get_header_value("Content-Security-Policy"), kContentSecurityPolicy);
  // Pins the length of the policy, so that an edit to the constant, which the comparison above
  // would follow, is noticed here.
  EXPECT_EQ(kContentSecurityPolicy.size(), 143u);
  EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(page->get_header_value("X-Frame-Options"), "DENY");
  auto script = client->Get("/assets/index-abc.js", {{"Cookie", cookie}});
  // Includes the zero byte and the text behind it, so a file handled as a C string on the way
  // would fail.
  EXPECT_EQ(script->body, kScript);
  EXPECT_FALSE(script->has_header("Content-Security-Policy"));
  EXPECT_EQ(script->get_header_value("Content-Type"), "text/javascript; charset=utf-8");
  EXPECT_EQ(client->Get("/assets/none.js", {{"Cookie", cookie}})->status, 404);
  EXPECT_EQ(client->Get("/")->status, 403);  // no session: not even the page
}

TEST_F(BridgeFixture, TheLaunchAddressSetsTheSessionOnce) {
  const std::string url = bridge->launch_url();
  // The client already knows host and port and wants only the path and query, so the origin is cut
  // off the front.
  const std::string target = url.substr(bridge->origin().size());
  auto first = client->Get(target.c_str());
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 303);
  EXPECT_EQ(first->get_header_value("Location"), "/");
  EXPECT_EQ(first->get_header_value("Set-Cookie"), cookie + "; HttpOnly; SameSite=Strict; Path=/");
  // The token was used up by the first request; the same address no longer opens a session.
  EXPECT_EQ(client->Get(target.c_str())->status, 403);
  EXPECT_EQ(client->Get("/launch?token=")->status, 403);
  // Asking again gives a different address, so a caller must keep the one it received if it means
  // to use that one.
  EXPECT_NE(bridge->launch_url(), url);
}

TEST_F(BridgeFixture, EventStreamsCarryEveryEmittedEventInOrder) {
  std::string received;
  std::atomic<bool> opened{false};
  // The request blocks for as long as the stream is open, hence the thread. It ends when the
  // receiver returns false, which happens once the "chat" event has arrived; that event must
  // therefore be emitted last.
  std::thread reader([&] {
    httplib::Client c("127.0.0.1", bridge->port());
    c.Get("/events", {{"Cookie", cookie}}, [&](const char* data, size_t n) {
      opened = true;
      received.append(data, n);
      return received.find("data: \"chat\"") == std::string::npos;
    });
  });
  while (bridge->events().stream_count() == 0) std::this_thread::yield();
  bridge->events().emit(kStateChangedEvent, "\"market\"");
  bridge->events().emit(kAiStreamEvent, R"({"kind":"text_delta","request_id":"a","delta":"x"})");
  bridge->events().emit(kStateChangedEvent, "\"chat\"");
  reader.join();
  // Each event is an "event:" line, a "data:" line with the JSON text and an empty line that ends
  // it. Reading the string is free of races because the reader has been joined.
  EXPECT_EQ(
      received,
      "event: strovant://state-changed\ndata: \"market\"\n\n"
      "event: strovant://ai-stream\ndata: {\"kind\":\"text_delta\",\"request_id\":\"a\",\"delta\":\"x\"}\n\n"
      "event: strovant://state-changed\ndata: \"chat\"\n\n");
  EXPECT_EQ(client->Get("/events")->status, 403);
}

TEST_F(BridgeFixture, AnySessionCookieOfTheRequestOpensIt) {
  // Has the right name and a wrong value. A server that looked only at the first cookie of that
  // name would lock the real session out.
  const std::string planted = std::string(kSessionCookie) + "=x";
  struct Case {
    std::string name;
    httplib::Headers headers;
    int status;
  } cases[] = {
      {"planted first in one header", {{"Cookie", planted + "; " + cookie}}, 200},
      {"planted in a header of its own", {{"Cookie", planted}, {"Cookie", "a=b; " + cookie}}, 200},
      {"only planted ones", {{"Cookie", planted + "; " + planted + "1"}}, 403},
      {"the secret under another name", {{"Cookie", "x" + cookie}}, 403},
  };
  for (const auto& c : cases) {
    auto res = client->Get("/", c.headers);
    ASSERT_TRUE(res) << c.name;
    EXPECT_EQ(res->status, c.status) << c.name;
  }
}

// After an early refusal the connection closes: what the refused request carried after its head is never
// read as another request.
TEST_F(BridgeFixture, ARefusalClosesItsConnection) {
  const std::string host = fmt::format("Host: 127.0.0.1:{}\r\n", bridge->port());
  const std::string session = fmt::format("Cookie: {}\r\n", cookie);
  const std::string origin = fmt::format("Origin: {}\r\n", bridge->origin());
  // A complete command with valid session, origin and type: were it ever parsed as a request, the
  // dispatcher would count it. The doubled braces are the format escape for a body of {}, which is
  // 2 bytes.
  const std::string smuggled = fmt::format(
      "POST /ipc/echo_command HTTP/1.1\r\n{}{}{}Content-Type: application/json\r\nContent-Length: 2\r\n\r\n{{}}",
      host, session, origin);
  // The length makes the whole second request the formal body of the refused one.
  const std::string body_head = fmt::format("Content-Length: {}\r\n\r\n", smuggled.size());
  struct Case {
    std::string name;
    std::string head;
    int status;
  } cases[] = {
      {"no session", "POST /ipc/echo_command HTTP/1.1\r\n" + host + origin + "Content-Type: application/json\r\n", 403},
      {"foreign host", "POST /ipc/echo_command HTTP/1.1\r\nHost: evil.example\r\n" + session + origin +
                           "Content-Type: application/json\r\n", 421},
      {"foreign origin", "POST /ipc/echo_command HTTP/1.1\r\n" + host + session +
                             "Origin: http://evil.example\r\nContent-Type: application/json\r\n", 403},
      {"form post", "POST /ipc/echo_command HTTP/1.1\r\n" + host + session + origin +
                        "Content-Type: text/plain\r\n", 415},
      {"a command by GET", "GET /ipc/echo_command HTTP/1.1\r\n" + host + session, 405},
      {"another method", "PUT /index.html HTTP/1.1\r\n" + host + session, 405},
  };
  for (const auto& c : cases) {
    const int before = calls;
    RawConnection raw(bridge->port());
    ASSERT_TRUE(raw.send(c.head + body_head + smuggled)) << c.name;
    bool closed = false;
    const std::string reply = raw.receive(std::chrono::seconds(5), &closed);
    EXPECT_TRUE(reply.starts_with(fmt::format("HTTP/1.1 {}", c.status))) << c.name << "\n" << reply;
    // A second status line would mean that the bytes after the head had been answered as a
    // request.
    EXPECT_EQ(occurrences(reply, "HTTP/1.1 "), 1u) << c.name << "\n" << reply;
    EXPECT_NE(reply.find("Connection: close"), std::string::npos) << c.name;
    EXPECT_TRUE(closed) << c.name;
    EXPECT_EQ(calls, before) << c.name;
  }
}

// A head that keeps trickling in is cut off at its deadline, however steadily its bytes come.
TEST_F(BridgeFixture, ARequestHeadMustArriveWithinItsDeadline) {
  RawConnection slow(bridge->port());
  ASSERT_TRUE(slow.send(fmt::format("GET / HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nCookie: {}\r\n", bridge->port(), cookie)));
  const auto start = std::chrono::steady_clock::now();
  bool closed = false;
  for (int i = 0; i < 12 && !closed; ++i) {
    slow.receive(std::chrono::milliseconds(1000), &closed);
    // One more byte each second keeps the connection busy without ever finishing the head, so a
    // mere idle timeout would not end it. A failed send also counts as closed.
    if (!closed && !slow.send("X")) closed = true;
  }
  EXPECT_TRUE(closed);
  // The two extra seconds allow for the loop, which notices the close only in steps of up to a
  // second.
  EXPECT_LT(std::chrono::steady_clock::now() - start, kHeadDeadline + std::chrono::seconds(2));
  // A head that came whole is served on the same terms.
  EXPECT_EQ(client->Get("/", {{"Cookie", cookie}})->status, 200);
}

// With very many connections open, the oldest ones that carry no request make room for new ones.
TEST_F(BridgeFixture, ManyIdleConnectionsShedTheOldestFirst) {
  std::vector<std::unique_ptr<RawConnection>> idle;
  // Goes 40 past the threshold, so shedding has to happen while these connections are being
  // opened. None of them sends a request.
  for (unsigned i = 0; i < kShedConnectionsAbove + 40; ++i) {
    idle.push_back(std::make_unique<RawConnection>(bridge->port()));
    ASSERT_TRUE(idle.back()->connected()) << i;
  }
  auto page = client->Get("/", {{"Cookie", cookie}});
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  bool closed = false;
  idle.front()->receive(std::chrono::seconds(2), &closed);
  EXPECT_TRUE(closed);
  // The flag still holds true from the front connection, so the check below relies on receive()
  // writing it anew. The newest connection must have outlived the page request.
  idle.back()->receive(std::chrono::milliseconds(100), &closed);
  EXPECT_FALSE(closed);
}

// A call answers when its reply comes, from any thread, while the bridge serves everything else.
TEST(Bridge, CallsInFlightHoldNoServerThread) {
  // Guards the waiting list, which the dispatcher fills while the test thread counts it.
  std::mutex m;
  std::vector<commands::Reply> waiting;
  auto started = Bridge::start(
      AssetStore::from_files({{"/index.html", "<html></html>"}}),
      [&](std::string_view name, std::string body, commands::Reply reply) {
        if (name == "wait") {
          std::lock_guard lock(m);
          // Keeping the reply and returning true accepts the call without answering it; the caller
          // stays blocked until the stored reply is invoked.
          waiting.push_back(std::move(reply));
        } else {
          reply(commands::Answer::success(std::move(body)));
        }
        return true;
      });
  ASSERT_TRUE(started);
  Bridge& bridge = **started;
  const httplib::Headers headers = {{"Cookie", bridge.session_cookie_for_tests()}, {"Origin", bridge.origin()}};
  constexpr int kWaiting = 100;
  std::vector<std::thread> callers;
  std::atomic<int> answered{0};
  for (int i = 0; i < kWaiting; ++i) {
    callers.emplace_back([&, i] {
      // Each caller has a client of its own, since its request blocks until the reply comes.
      httplib::Client c("127.0.0.1", bridge.port());
      auto res = c.Post("/ipc/wait", headers, "{}", "application/json");
      if (res && res->status == 200 && res->body.starts_with(R"({"ok":)")) ++answered;
      (void)i;
    });
  }
  auto count = [&] {
    std::lock_guard lock(m);
    return waiting.size();
  };
  // Waits at most 500 times 20 ms, or ten seconds, for all calls to be in flight.
  for (int i = 0; i < 500 && count() < kWaiting; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  httplib::Client client("127.0.0.1", bridge.port());
  // Must be answered while the hundred replies are still held; a bridge that tied a thread to each
  // call could run out of them here.
  auto quick = client.Post("/ipc/echo", headers, "[1]", "application/json");
  ASSERT_TRUE(quick);
  EXPECT_EQ(quick->body, R"({"ok":[1]})");
  ASSERT_EQ(count(), static_cast<std::size_t>(kWaiting));
  // The replies come from another thread, in any order.
  std::thread([&] {
    std::lock_guard lock(m);
    for (std::size_t i = 0; i < waiting.size(); ++i) waiting[i](commands::Answer::success(std::to_string(i % 7)));
  }).join();
  // The callers can end only after the replies above were given, so joining them earlier would
  // hang the test.
  for (auto& t : callers) t.join();
  EXPECT_EQ(answered, kWaiting);
}

TEST(Bridge, BindsThePreferredPortWhenItIsFree) {
  auto no_calls = [](std::string_view, std::string, commands::Reply) { return false; };
  // A port that was free a moment ago.
  uint16_t free_port = 0;
  {
    // The probe takes a port and gives it up when the block ends, which leaves a number that is
    // very likely free for the next start.
    auto probe = Bridge::start(AssetStore::from_files({}), no_calls);
    ASSERT_TRUE(probe);
    free_port = (*probe)->port();
  }
  auto first = Bridge::start(AssetStore::from_files({}), no_calls, free_port);
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)->port(), free_port);
  // Taken: another free port, and it serves.
  auto second = Bridge::start(AssetStore::from_files({}), no_calls, free_port);
  ASSERT_TRUE(second);
  EXPECT_NE((*second)->port(), free_port);
  httplib::Client c("127.0.0.1", (*second)->port());
  auto res = c.Get("/", {{"Cookie", (*second)->session_cookie_for_tests()}});
  ASSERT_TRUE(res);
  // The store is empty, so 404 is the right answer; with a session given, it shows that the second
  // bridge really serves.
  EXPECT_EQ(res->status, 404);
}

TEST(AssetStore, EveryEmbeddedFileIsServedAsTheBuildWroteIt) {
  // The table linked into this test is the one generated from this build's UI output.
  auto store = AssetStore::decode(embedded_assets());
  ASSERT_TRUE(store) << store.error();
  std::map<std::string, std::string> built;
  // Without a UI build the map stays empty, and the count below then requires the embedded table
  // to be empty too.
  if (std::filesystem::is_directory(STROVANT_UI_DIST)) {
    for (const auto& e : std::filesystem::recursive_directory_iterator(STROVANT_UI_DIST)) {
      if (!e.is_regular_file()) continue;
      std::ifstream in(e.path(), std::ios::binary);
      // The key has the form of a request path: a file index.html at the top of the output becomes
      // "/index.html".
      built["/" + std::filesystem::relative(e.path(), STROVANT_UI_DIST).generic_string()] =
          std::string(std::istreambuf_iterator<char>(in), {});
    }
  }
  // Equal counts, together with every built path being served below, rule out extra embedded
  // files. This has to come before the store is moved into the bridge.
  ASSERT_EQ(store->files().size(), built.size());
  auto bridge =
      Bridge::start(std::move(*store), [](std::string_view, std::string, commands::Reply) { return false; });
  ASSERT_TRUE(bridge);
  httplib::Client client("127.0.0.1", (*bridge)->port());
  const httplib::Headers session = {{"Cookie", (*bridge)->session_cookie_for_tests()}};
  for (const auto& [path, bytes] : built) {
    auto res = client.Get(path.c_str(), session);
    ASSERT_TRUE(res) << path;
    EXPECT_EQ(res->status, 200) << path;
    EXPECT_TRUE(res->body == bytes) << path;
    EXPECT_EQ(res->has_header("Content-Security-Policy"), path.ends_with(".html")) << path;
  }
  // A browser that takes Brotli gets the embedded stream as it is; one that refuses it, or names no
  // encoding, gets the plain bytes.
  std::map<std::string_view, std::string_view> streams;
  for (const auto& asset : embedded_assets()) streams[asset.path] = asset.brotli;
  struct Case {
    // An empty accept string means that the header is not sent at all. The encoding name is
    // matched without regard to case, and a weight of zero, however many decimals it has, is a
    // refusal.
    const char* accept;
    bool brotli;
  } cases[] = {{"gzip, deflate, br", true}, {"BR;q=0.5", true}, {"gzip, br;q=0", false},
               {"br;q=0.000", false}, {"gzip", false}, {"", false}};
  for (const auto& [path, stream] : streams) {
    for (const Case& c : cases) {
      // A raw connection shows the body as it was sent, with no client to add its own
      // Accept-Encoding or to decompress the reply.
      RawConnection raw((*bridge)->port());
      ASSERT_TRUE(raw.send(fmt::format("GET {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nCookie: {}\r\n{}Connection: "
                                       "close\r\n\r\n",
                                       path, (*bridge)->port(), (*bridge)->session_cookie_for_tests(),
                                       *c.accept ? fmt::format("Accept-Encoding: {}\r\n", c.accept) : "")));
      const std::string reply = raw.receive(std::chrono::seconds(5));
      const std::size_t head_end = reply.find("\r\n\r\n");
      ASSERT_NE(head_end, std::string::npos) << path << " " << c.accept;
      const std::string_view head(reply.data(), head_end);
      const std::string_view body = std::string_view(reply).substr(head_end + 4);
      // Expected on plain replies as well: a cache needs it on both forms to keep them apart.
      EXPECT_NE(head.find("Vary: Accept-Encoding"), std::string_view::npos) << path;
      EXPECT_EQ(head.find("Content-Encoding: br") != std::string_view::npos, c.brotli) << path << " " << c.accept;
      EXPECT_TRUE(body == (c.brotli ? stream : std::string_view(built[std::string(path)])))
          << path << " " << c.accept;
    }
  }
  // Bytes that do not decompress make decode() fail, and the error names the path of the asset.
  const EmbeddedAsset broken{"/x.js", "not brotli", 5};
  EXPECT_EQ(AssetStore::decode(std::span(&broken, 1)).error(), "embedded asset /x.js does not decode");
}

}  // namespace
}  // namespace strovant::shell
