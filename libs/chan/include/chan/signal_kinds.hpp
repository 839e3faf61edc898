// The signal kinds of the structure readers: which buy class an engine stage event is, and the short
// Chinese name of every class as the cards, labels and alerts show it.
//
// Pure; safe from any thread.
#pragma once

#include <string_view>

#include "aldergrim/stage.hpp"
#include "protocol/enums.hpp"

namespace strovant::chan {

// Second buy → "2B", third buy → "3B", quasi-second buy → "L2B".
protocol::SignalKind stage_signal_kind(aldergrim::StageKind kind);

// "一买", "二买", "类二买", "三买", "一卖", "二卖", "三卖".
std::string_view signal_kind_name(protocol::SignalKind kind);

}  // namespace strovant::chan
