// The entry-watch block of an answer, and the draft plan it proposes.
//
// In a chat about one security the model may propose an entry watch: the buy point to wait for on a
// primary period (optionally confirmed on a nested finer period), an optional trigger price, the floor
// below which the idea is void, the purpose and three short texts. It travels as one block between
// "<strovant_entry_watch>" and "</strovant_entry_watch>" (tags in protocol/projection.hpp).
//
// Unlike the other blocks, the entry-watch block is found by its *last* open tag, and the text around it
// is joined by a single line feed. A block that breaks any rule is dropped whole and silently; the visible
// text is the same as with a valid block.
//
// Pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/json_record.hpp"
#include "protocol/enums.hpp"
#include "protocol/period.hpp"
#include "protocol/symbol.hpp"

namespace strovant::protocol {

// An entry-watch plan as proposed, not yet activated. As read from a reply it always satisfies the
// rules of `parse_entry_watch_reply`; as read back from a stored document it need not (activation checks
// it again).
struct EntryWatchDraft {
  Symbol symbol;
  Period primary_period = Period::day;
  PrimarySignal primary_signal = PrimarySignal::b1;
  std::optional<Period> nest_period;
  std::optional<int64_t> trigger_price_scaled;  // above the invalidation price when present
  int64_t invalidation_price_scaled = 0;
  Purpose purpose = Purpose::main_trend;
  std::string entry_reason;
  std::string target_condition;
  std::string invalidation_reason;

  friend bool operator==(const EntryWatchDraft&, const EntryWatchDraft&) = default;
};
// The stored and IPC document: keys in this order; an absent purpose reads as main_trend and absent texts
// as empty, while null is refused for them.
constexpr auto json_fields(std::type_identity<EntryWatchDraft>) {
  using R = EntryWatchDraft;
  return base::json_record<R>(
      "EntryWatchDraft", base::field("symbol", &R::symbol), base::field("primary_period", &R::primary_period),
      base::field("primary_signal", &R::primary_signal), base::field("nest_period", &R::nest_period),
      base::field("trigger_price_scaled", &R::trigger_price_scaled),
      base::field("invalidation_price_scaled", &R::invalidation_price_scaled),
      base::field("purpose", &R::purpose).defaulted(), base::field("entry_reason", &R::entry_reason).defaulted(),
      base::field("target_condition", &R::target_condition).defaulted(),
      base::field("invalidation_reason", &R::invalidation_reason).defaulted());
}

struct EntryWatchReply {
  std::string visible;
  std::optional<EntryWatchDraft> draft;

  friend bool operator==(const EntryWatchReply&, const EntryWatchReply&) = default;
};

// Byte offset of the last entry-watch open tag, or none.
std::optional<size_t> find_entry_watch_tag(std::string_view text);

// The text without its last entry-watch block. Without an open tag: the text unchanged, byte for byte.
// Unterminated: the text before the tag with trailing white space removed (leading white space stays).
// Otherwise that same text before, a line feed, and the text after the close tag trimmed (either alone
// when the other is empty).
std::string strip_entry_watch_block(std::string_view text);

// The visible text of `strip_entry_watch_block` and the draft of the last block, for the chat's symbol at
// its price scale. A positive `reference_price_scaled` r bounds the invalidation price and a kept trigger
// to [floor(r/2), floor(r·150/100)]; zero or less means no bound. Never fails.
EntryWatchReply parse_entry_watch_reply(std::string_view text, const Symbol& symbol, uint64_t price_scale,
                                        int64_t reference_price_scaled);

}  // namespace strovant::protocol
