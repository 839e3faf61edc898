// Text forms of signal records for tests: every field in declaration order, doubles in their shortest
// round-trip form (so two texts are equal exactly when the values are bit for bit, NaN included) and
// date-times with their fraction. Comparing texts shows the first differing field in a test failure.
//
//   EXPECT_EQ(signal_set_text(replayed), signal_set_text(plain));
#pragma once

#include <string>

#include "aldergrim/signal_observe.hpp"

namespace aldergrim::testing {

std::string span_text(const Span& span);
std::string divergence_text(const Divergence& d);
std::string lower_check_text(const LowerCheck& check);
std::string confirmation_text(const Confirmation& c);
std::string payload_text(const SignalPayload& payload);
// The three signals and the middle low; the events, one a line, when present.
std::string signal_set_text(const SignalSet& set);

}  // namespace aldergrim::testing
