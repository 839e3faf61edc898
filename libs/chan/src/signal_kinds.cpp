/*
 * Maps the engine's stage kinds to signal kinds and gives each signal kind its Chinese display
 * name, both through plain switches with no state.
 */
#include "chan/signal_kinds.hpp"

namespace strovant::chan {

using protocol::SignalKind;

SignalKind stage_signal_kind(aldergrim::StageKind kind) {
  switch (kind) {
    case aldergrim::StageKind::SecondBuy:
      return SignalKind::b2;
    case aldergrim::StageKind::ThirdBuy:
      return SignalKind::b3;
    case aldergrim::StageKind::QuasiSecondBuy:
      return SignalKind::l2b;
  }
  // Reached only by a value outside the listed enumerators, which then counts as b2.
  return SignalKind::b2;
}

std::string_view signal_kind_name(SignalKind kind) {
  switch (kind) {
    case SignalKind::b1:
      return "一买";
    case SignalKind::b2:
      return "二买";
    case SignalKind::l2b:
      return "类二买";
    case SignalKind::b3:
      return "三买";
    case SignalKind::s1:
      return "一卖";
    case SignalKind::s2:
      return "二卖";
    case SignalKind::s3:
      return "三卖";
  }
  return "";
}

}  // namespace strovant::chan
