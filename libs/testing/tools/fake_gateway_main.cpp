// strovant_fake_gateway: the fake AI gateway as a program, for running the application against it.
//
//   strovant_fake_gateway [--chat text|position-action] [--step-ms N]
//
// Prints its base URL ("http://127.0.0.1:{port}") on the first line of standard output and serves until
// it receives SIGINT or SIGTERM: every chat turn is answered with a short streamed text in a few pieces
// N ms apart (60 unless told), a thesis draft and a holdings reading with fixed replies. With
// `--chat position-action` the streamed text is followed by a proposed position action (open 100 shares
// of SH 600000 at 7.20, stop 6.80), which the UI turns into a confirmation card.
#include <charconv>
#include <cstdio>
#include <string>
#include <string_view>

#include "testing/fake_gateway.hpp"
#include "testing/stop_signals.hpp"

namespace {

using namespace strovant::testing;

constexpr std::string_view kProposedAction =
    R"({"symbol":{"exchange":"SH","code":"600000"},"action":"open","shares":100,"price":"7.20","stop_price":"6.80"})";

// The streamed text, then the proposed action as one tool-call fragment, finish reason "tool_calls".
GatewayScript position_action_answer() {
  std::vector<std::string> pieces;
  for (std::string_view delta : {"日线回踩中枢上沿未破，", "30m 出现二买，", "可小仓位开仓，", "止损放在中枢下沿。"})
    pieces.push_back(sse_data(content_chunk_json(delta)));
  pieces.push_back(sse_data(tool_call_chunk_json(0, "propose_position_action", kProposedAction)));
  pieces.push_back(sse_data(content_chunk_json(std::nullopt, "tool_calls")));
  pieces.push_back(sse_done());
  return stream_script(std::move(pieces));
}

int usage() {
  std::fprintf(stderr, "usage: strovant_fake_gateway [--chat text|position-action] [--step-ms N]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  bool propose = false;
  int step_ms = 60;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--chat" && i + 1 < argc) {
      const std::string_view kind = argv[++i];
      if (kind != "text" && kind != "position-action") return usage();
      propose = kind == "position-action";
    } else if (arg == "--step-ms" && i + 1 < argc) {
      const std::string_view text = argv[++i];
      const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), step_ms);
      if (error != std::errc{} || end != text.data() + text.size() || step_ms < 0) return usage();
    } else {
      return usage();
    }
  }
  const sigset_t stop = block_stop_signals();

  FakeGateway gateway;
  GatewayScript chat = propose ? position_action_answer()
                               : text_answer({"这是测试网关的回复。", "结构上，", "日线仍在中枢之上，", "请结合防守位观察。"});
  for (auto& write : chat.writes) write.delay = std::chrono::milliseconds(step_ms);
  gateway.set_chat(std::move(chat));
  gateway.set_reply(kGatewayDraftThesisPath,
                    whole_reply(200, R"({"draft":{"entry_period":"1d","entry_reason":"日线二买确认",)"
                                     R"("purpose":"main_trend","target_condition":"到达前高",)"
                                     R"("invalid_condition":"跌破中枢下沿","stop_price":null,"target_price":null}})"));
  gateway.set_reply(kGatewayParseHoldingsPath,
                    whole_reply(200, R"({"items":[{"code":"600000","name":"浦发银行","shares":1000,"cost_yuan":8.5}]})"));
  std::printf("%s\n", gateway.base_url().c_str());
  std::fflush(stdout);

  wait_for_stop_signal(stop);
  return 0;
}
