// strovant_fake_gateway: the fake AI gateway as a program, for running the application against it.
//
//   strovant_fake_gateway
//
// Prints its base URL ("http://127.0.0.1:{port}") on the first line of standard output and serves until
// it receives SIGINT or SIGTERM: every chat turn is answered with a short streamed text in a few pieces,
// a thesis draft and a holdings reading with fixed replies.
#include <cstdio>

#include "testing/fake_gateway.hpp"
#include "testing/stop_signals.hpp"

int main(int argc, char**) {
  if (argc > 1) {
    std::fprintf(stderr, "usage: strovant_fake_gateway\n");
    return 2;
  }
  const sigset_t stop = strovant::testing::block_stop_signals();

  using namespace strovant::testing;
  FakeGateway gateway;
  GatewayScript chat = text_answer({"这是测试网关的回复。", "结构上，", "日线仍在中枢之上，", "请结合防守位观察。"});
  for (auto& write : chat.writes) write.delay = std::chrono::milliseconds(60);
  gateway.set_chat(std::move(chat));
  gateway.set_reply(kGatewayDraftThesisPath,
                    whole_reply(200, R"({"draft":{"entry_period":"1d","entry_reason":"日线二买确认",)"
                                     R"("purpose":"main_trend","target_condition":"到达前高",)"
                                     R"("invalid_condition":"跌破中枢下沿","stop_price":null,"target_price":null}})"));
  gateway.set_reply(kGatewayParseHoldingsPath,
                    whole_reply(200, R"({"items":[{"code":"600000","name":"浦发银行","shares":1000,"cost_yuan":8.5}]})"));
  std::printf("%s\n", gateway.base_url().c_str());
  std::fflush(stdout);

  strovant::testing::wait_for_stop_signal(stop);
  return 0;
}
