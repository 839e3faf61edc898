#include "shell/bridge.hpp"

#include <httplib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

namespace strovant::shell {
namespace {

constexpr char kScriptBytes[] = "console.log(\"\xe4\xb8\xad\");\n\0tail";
const std::string kScript(kScriptBytes, sizeof kScriptBytes - 1);

struct BridgeFixture : ::testing::Test {
  void SetUp() override {
    std::map<std::string, std::string> files = {
        {"/index.html", "<!doctype html><html lang=\"zh-CN\"><div id=\"root\"></div></html>"},
        {"/assets/index-abc.js", kScript},
        {"/assets/index-abc.css", ":root{--nx-x:1}"},
    };
    auto started = Bridge::start(AssetStore::from_files(files), [this](std::string_view name, std::string_view body)
                                     -> std::optional<commands::Answer> {
      ++calls;
      if (name != "echo_command") return std::nullopt;
      return commands::Answer::success(std::string(body.empty() ? "null" : body));
    });
    ASSERT_TRUE(started) << started.error();
    bridge = std::move(*started);
    client = std::make_unique<httplib::Client>("127.0.0.1", bridge->port());
    cookie = bridge->session_cookie_for_tests();
  }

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
  auto missing = post("/ipc/Echo_command", "{}", page_headers());
  EXPECT_EQ(missing->body, R"({"err":"Command Echo_command not found"})");
  const int served = calls;

  struct Refusal {
    std::string name;
    httplib::Headers headers;
    std::string type;
    int status;
  } refusals[] = {
      {"no cookie", {{"Origin", bridge->origin()}}, "application/json", 403},
      {"wrong cookie", {{"Cookie", std::string(kSessionCookie) + "=00"}, {"Origin", bridge->origin()}},
       "application/json", 403},
      {"foreign host",
       {{"Cookie", cookie}, {"Origin", bridge->origin()}, {"Host", fmt::format("evil.example:{}", bridge->port())}},
       "application/json", 421},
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

  auto localhost = post("/ipc/echo_command", "{}",
                        {{"Cookie", cookie}, {"Host", fmt::format("localhost:{}", bridge->port())},
                         {"Origin", fmt::format("http://localhost:{}", bridge->port())}},
                        "application/json; charset=utf-8");
  EXPECT_EQ(localhost->status, 200);

  auto get = client->Get("/ipc/echo_command", {{"Cookie", cookie}});
  EXPECT_EQ(get->status, 405);
  EXPECT_EQ(calls, served + 1);
}

TEST_F(BridgeFixture, RefusesBodiesAboveThirtyTwoMebibytes) {
  const int calls_before_big = calls;
  const std::string big(kMaxRequestBody + 1, ' ');
  auto res = post("/ipc/echo_command", big, page_headers());
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 413);
  EXPECT_EQ(res->get_header_value("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(res->body, "request body too large: the limit is 32 MiB");
  // Sent in chunks, without a length: held to the same limit.
  auto chunked = client->Post(
      "/ipc/echo_command", page_headers(),
      [sent = std::size_t{0}](std::size_t, httplib::DataSink& sink) mutable {
        const std::string piece(1 << 20, ' ');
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
  EXPECT_EQ(kContentSecurityPolicy.size(), 143u);
  EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
  auto script = client->Get("/assets/index-abc.js", {{"Cookie", cookie}});
  EXPECT_EQ(script->body, kScript);
  EXPECT_FALSE(script->has_header("Content-Security-Policy"));
  EXPECT_EQ(script->get_header_value("Content-Type"), "text/javascript; charset=utf-8");
  EXPECT_EQ(client->Get("/assets/none.js", {{"Cookie", cookie}})->status, 404);
  EXPECT_EQ(client->Get("/")->status, 403);  // no session: not even the page
}

TEST_F(BridgeFixture, TheLaunchAddressSetsTheSessionOnce) {
  const std::string url = bridge->launch_url();
  const std::string target = url.substr(bridge->origin().size());
  auto first = client->Get(target.c_str());
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 303);
  EXPECT_EQ(first->get_header_value("Location"), "/");
  EXPECT_EQ(first->get_header_value("Set-Cookie"), cookie + "; HttpOnly; SameSite=Strict; Path=/");
  EXPECT_EQ(client->Get(target.c_str())->status, 403);
  EXPECT_EQ(client->Get("/launch?token=")->status, 403);
  EXPECT_NE(bridge->launch_url(), url);
}

TEST_F(BridgeFixture, EventStreamsCarryEveryEmittedEventInOrder) {
  std::string received;
  std::atomic<bool> opened{false};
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
  EXPECT_EQ(received,
            "event: strovant://state-changed\ndata: \"market\"\n\n"
            "event: strovant://ai-stream\ndata: {\"kind\":\"text_delta\",\"request_id\":\"a\",\"delta\":\"x\"}\n\n"
            "event: strovant://state-changed\ndata: \"chat\"\n\n");
  EXPECT_EQ(client->Get("/events")->status, 403);
}

TEST(AssetStore, EveryEmbeddedFileIsServedAsTheBuildWroteIt) {
  // The table linked into this test is the one generated from this build's UI output.
  auto store = AssetStore::decode(embedded_assets());
  ASSERT_TRUE(store) << store.error();
  std::map<std::string, std::string> built;
  if (std::filesystem::is_directory(STROVANT_UI_DIST)) {
    for (const auto& e : std::filesystem::recursive_directory_iterator(STROVANT_UI_DIST)) {
      if (!e.is_regular_file()) continue;
      std::ifstream in(e.path(), std::ios::binary);
      built["/" + std::filesystem::relative(e.path(), STROVANT_UI_DIST).generic_string()] =
          std::string(std::istreambuf_iterator<char>(in), {});
    }
  }
  ASSERT_EQ(store->files().size(), built.size());
  auto bridge = Bridge::start(std::move(*store), [](std::string_view, std::string_view) { return std::nullopt; });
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
  const EmbeddedAsset broken{"/x.js", "not brotli", 5};
  EXPECT_EQ(AssetStore::decode(std::span(&broken, 1)).error(), "embedded asset /x.js does not decode");
}

}  // namespace
}  // namespace strovant::shell
