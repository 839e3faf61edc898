// strovant_fake_vendor: the fake market-data vendor as a program, for running the application against it.
//
//   strovant_fake_vendor [--clock "YYYY-MM-DD HH:MM:SS" [--running]]
//
// Prints its base URL ("http://127.0.0.1:{port}") on the first line of standard output and serves a small
// built-in market until it receives SIGINT or SIGTERM. Without --clock its exchange clock follows the
// system's Beijing time; with it the clock stands at that time, or with --running starts there and runs
// on, so that every scheduled poll finds a fresh exchange time.
#include <cstdio>
#include <cstring>
#include <string_view>

#include "base/date_time.hpp"
#include "testing/fake_vendor.hpp"
#include "testing/stop_signals.hpp"

int main(int argc, char** argv) {
  using strovant::base::DateTime;
  std::optional<DateTime> clock;
  bool running = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--clock" && i + 1 < argc) {
      clock = DateTime::parse_display(argv[++i]);
      if (!clock) {
        std::fprintf(stderr, "strovant_fake_vendor: --clock wants \"YYYY-MM-DD HH:MM:SS\"\n");
        return 2;
      }
    } else if (arg == "--running") {
      running = true;
    } else {
      std::fprintf(stderr, "usage: strovant_fake_vendor [--clock \"YYYY-MM-DD HH:MM:SS\" [--running]]\n");
      return 2;
    }
  }

  const sigset_t stop = strovant::testing::block_stop_signals();

  strovant::testing::FakeVendor vendor;
  if (clock && running) {
    vendor.run_clock_from(*clock);
  } else if (clock) {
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
