// Whether a recorded buy or sell point still holds. The alert engine asks for every signal it recorded
// of a monitored symbol; the answer is read from the cached bars (and the live quote), so the same bars
// always give the same verdict and the same time.
//
// A signal ends at the earliest of: its stage event broken (retest), a bar or the quote beyond its
// anchor, or a stroke formed away from it after it fired. At equal times the check run first wins.
//
// Pure; safe from any thread.
#pragma once

#include <optional>
#include <string_view>

#include "chan/nest_alerts.hpp"
#include "market/cache.hpp"
#include "protocol/market.hpp"
#include "protocol/payload_signal.hpp"
#include "protocol/period.hpp"
#include "protocol/symbol.hpp"

namespace strovant::chan {

inline constexpr std::string_view kRetestBrokenReason = "回试低点已跌破";
inline constexpr std::string_view kBuyAnchorBrokenReason = "跌破买点锚点";
inline constexpr std::string_view kSellAnchorBrokenReason = "向上越过卖侧高点";
inline constexpr std::string_view kReverseStrokeReason = "反向成笔，结构窗口结束";

// The bar length used to recognise a bar that straddles a signal's moment, in seconds.
int64_t level_bar_seconds(protocol::Period level);

// None while the signal holds. `quote` is the symbol's live quote, when there is one.
std::optional<protocol::SignalInvalidation> check_signal_invalidation(const protocol::Symbol& symbol,
                                                                      protocol::Period level,
                                                                      const NestSignal& signal,
                                                                      const market::LevelBars& bars,
                                                                      const protocol::Quote* quote);

}  // namespace strovant::chan
