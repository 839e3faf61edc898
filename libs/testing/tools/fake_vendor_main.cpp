// strovant_fake_vendor: the fake market-data vendor as a program, for running the application against it.
//
//   strovant_fake_vendor [--clock "YYYY-MM-DD HH:MM:SS"]
//
// Prints its base URL ("http://127.0.0.1:{port}") on the first line of standard output and serves a small
// built-in market until it receives SIGINT or SIGTERM. Without --clock its exchange clock follows the
// system's Beijing time.
#include <cstdio>
#include <cstring>
#include <string_view>

#include "base/date_time.hpp"
#include "testing/fake_vendor.hpp"
#include "testing/stop_signals.hpp"

int main(int argc, char** argv) {
  using strovant::base::DateTime;
  std::optional<DateTime> clock;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--clock" && i + 1 < argc) {
      clock = DateTime::parse_display(argv[++i]);
      if (!clock) {
        std::fprintf(stderr, "strovant_fake_vendor: --clock wants \"YYYY-MM-DD HH:MM:SS\"\n");
        return 2;
      }
    } else {
      std::fprintf(stderr, "usage: strovant_fake_vendor [--clock \"YYYY-MM-DD HH:MM:SS\"]\n");
      return 2;
    }
  }

  const sigset_t stop = strovant::testing::block_stop_signals();

  strovant::testing::FakeVendor vendor;
  if (clock) {
    vendor.set_clock(*clock);
  } else {
    vendor.follow_system_clock();
  }
  strovant::testing::load_demo_market(vendor, vendor.clock().latest_trade_date);
  std::printf("%s\n", vendor.base_url().c_str());
  std::fflush(stdout);

  strovant::testing::wait_for_stop_signal(stop);
  return 0;
}
