// Strovant entry point. Until the desktop program exists this prints a short demonstration of the
// structure engine on a built-in price series.
#include <cmath>
#include <cstdio>

#include "aldergrim/stroke.hpp"
#include "base/date_time.hpp"

int main() {
  using strovant::base::Date;
  using strovant::base::DateTime;
  const Date start = *Date::parse("2024-01-02");
  std::printf("Strovant structure engine demonstration\n");
  for (int i = 0; i < 5; ++i) {
    const auto dt = *DateTime::from_hms(*start.add_days(i), 15, 0, 0);
    aldergrim::AnalysisBar bar{10.0 + std::sin(i), 9.0 + std::sin(i), 9.5 + std::sin(i), 1000, dt};
    std::printf("%s high %.2f low %.2f\n", bar.dt.to_iso().c_str(), bar.high, bar.low);
  }
  return 0;
}
