#include "agent/error.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json_read.hpp"
#include "base/json_write.hpp"

namespace strovant::agent {
namespace {

struct Case {
  std::string name;
  AgentError error;
  AgentError::Kind kind;
  std::string display;
  IpcError ipc;
};

std::vector<Case> cases() {
  return {
      {"rejection", coded_error("chat_busy", "当前对话正在生成回复"), AgentError::Kind::Rejected,
       "chat_busy: 当前对话正在生成回复", {"chat_busy", "当前对话正在生成回复"}},
      {"rejection_empty_message", coded_error("invalid_input", ""), AgentError::Kind::Rejected,
       "invalid_input: ", {"invalid_input", ""}},
      {"store_fill", store::StoreError(store::FillNotFound{42}), AgentError::Kind::Store,
       "fill 42 does not exist", {"storage_error", "fill 42 does not exist"}},
      {"store_invalid_input", store::StoreError::invalid_input("名称不能为空"), AgentError::Kind::Store,
       "名称不能为空", {"storage_error", "名称不能为空"}},
      {"market_payload", market::MarketError::payload(market::kFeedQuote, "missing field count"),
       AgentError::Kind::Market, "invalid qt payload: missing field count",
       {"network_error", "invalid qt payload: missing field count"}},
      {"market_http_is_transparent",
       market::MarketError::http(net::HttpError{net::HttpErrorKind::Connect, 0, "connect to qt.example failed"}),
       AgentError::Kind::Market, "connect to qt.example failed",
       {"network_error", "connect to qt.example failed"}},
      {"file", FileError{"No such file or directory", 2}, AgentError::Kind::File, "No such file or directory",
       {"file_error", "No such file or directory"}},
      // Whatever the client reports, including a reply body, stays out of the user's text.
      {"network_timeout", net::HttpError{net::HttpErrorKind::Timeout, 0, "timed out after 15000 ms"},
       AgentError::Kind::Network, "network request failed", {"network_error", "network request failed"}},
      {"network_status_with_body",
       net::HttpError{net::HttpErrorKind::Status, 502, "HTTP status 502 from gw.example", "token=secret"},
       AgentError::Kind::Network, "network request failed", {"network_error", "network request failed"}},
  };
}

TEST(AgentError, DisplayAndIpcRecordPerKind) {
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.error.kind(), c.kind);
    EXPECT_EQ(agent_error_display(c.error), c.display);
    EXPECT_EQ(fmt::format("Strovant history refresh: {}", c.error), "Strovant history refresh: " + c.display);
    EXPECT_EQ(to_ipc_error(c.error), c.ipc);
    // Flattening leaves the error as it was.
    EXPECT_EQ(to_ipc_error(c.error), c.ipc);
    EXPECT_EQ(agent_error_display(c.error), c.display);
  }
}

TEST(AgentError, OnlyNetworkErrorsKeepACause) {
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.name);
    const net::HttpError* source = agent_error_source(c.error);
    if (c.kind == AgentError::Kind::Network) {
      ASSERT_NE(source, nullptr);
      EXPECT_EQ(source, c.error.get_if<net::HttpError>());
    } else {
      EXPECT_EQ(source, nullptr);
    }
  }
  const AgentError status = net::HttpError{net::HttpErrorKind::Status, 503, "HTTP status 503 from gw.example"};
  ASSERT_NE(agent_error_source(status), nullptr);
  EXPECT_EQ(agent_error_source(status)->status, 503);
  EXPECT_EQ(agent_error_source(status)->message, "HTTP status 503 from gw.example");
}

TEST(AgentError, RejectionOwnsItsTexts) {
  std::string code = "not_holding";
  std::string message = "当前没有持仓";
  const AgentError e = coded_error(code, message);
  code.assign("xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx");
  message.assign("yyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyy");
  EXPECT_EQ(to_ipc_error(e), (IpcError{"not_holding", "当前没有持仓"}));
  auto r = []() -> AgentResult<int> { return rejected("ai_in_progress", "AI 正在处理"); }();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(to_ipc_error(r.error()), (IpcError{"ai_in_progress", "AI 正在处理"}));
}

TEST(IpcError, JsonForm) {
  EXPECT_EQ(base::to_json(IpcError{"chat_busy", "当前对话正在生成回复"}),
            R"({"code":"chat_busy","message":"当前对话正在生成回复"})");
  EXPECT_EQ(base::to_json(IpcError{"invalid_input", "a\"b\n\x01"}),
            R"({"code":"invalid_input","message":"a\"b\n\u0001"})");
  auto read = base::read_json_text<IpcError>(R"({"message":"余额不足","code":"gateway_error","extra":1})");
  ASSERT_TRUE(read.has_value()) << read.error().to_string();
  EXPECT_EQ(*read, (IpcError{"gateway_error", "余额不足"}));
  auto missing = base::read_json_text<IpcError>(R"({"code":"x"})");
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().to_string().find("missing field `message`"), std::string::npos);
}

}  // namespace
}  // namespace strovant::agent
