/*
 * Cuts the entry-watch block out of an answer and turns its JSON into a checked draft. The last
 * open tag decides where the block starts, and stripping and parsing share one cut, so both give
 * the same visible text. The body then passes through the strict reader and `validate`; a failure
 * in either leaves the draft empty and the visible text as it was cut.
 */
#include "protocol/entry_watch.hpp"

#include "base/int128.hpp"
#include "base/json_read.hpp"
#include "base/text.hpp"
#include "protocol/decimal.hpp"
#include "protocol/projection.hpp"

namespace strovant::protocol {
namespace {

// The block as the model writes it: prices are decimal texts; keys other than these refuse the block.
struct RawEntryWatchDraft {
  Period primary_period = Period::day;
  PrimarySignal primary_signal = PrimarySignal::b1;
  std::optional<Period> nest_period;
  std::optional<std::string> trigger_price;
  std::string invalidation_price;
  Purpose purpose = Purpose::main_trend;
  std::string entry_reason;
  std::string target_condition;
  std::string invalidation_reason;
};
constexpr auto json_fields(std::type_identity<RawEntryWatchDraft>) {
  using R = RawEntryWatchDraft;
  return base::json_record<R>("RawEntryWatchDraft", base::field("primary_period", &R::primary_period),
                              base::field("primary_signal", &R::primary_signal),
                              base::field("nest_period", &R::nest_period),
                              base::field("trigger_price", &R::trigger_price),
                              base::field("invalidation_price", &R::invalidation_price),
                              base::field("purpose", &R::purpose).defaulted(),
                              base::field("entry_reason", &R::entry_reason),
                              base::field("target_condition", &R::target_condition).defaulted(),
                              base::field("invalidation_reason", &R::invalidation_reason).defaulted())
      .strict();
}

struct LastBlock {
  std::string visible;
  // A view into the text given to `cut_last_block`, so that text must outlive it; empty unless the
  // block was closed.
  std::optional<std::string_view> body;
};

// Without an open tag the text comes back untouched, not even trimmed. An unclosed block hides
// everything from its tag on. Otherwise the two sides are joined by a single line break, and the
// white space that opens the text is kept. An earlier block stays in the visible text, because the
// search runs from the end.
LastBlock cut_last_block(std::string_view text) {
  const std::optional<size_t> open = find_entry_watch_tag(text);
  if (!open) return {std::string(text), std::nullopt};
  const std::string_view before = base::trim_end(text.substr(0, *open));
  const size_t body_start = *open + kEntryWatchOpenTag.size();
  const size_t close = text.find(kEntryWatchCloseTag, body_start);
  if (close == std::string_view::npos) return {std::string(before), std::nullopt};
  const std::string_view after = base::trim(text.substr(close + kEntryWatchCloseTag.size()));
  LastBlock cut;
  cut.visible.reserve(before.size() + 1 + after.size());
  cut.visible += before;
  if (!before.empty() && !after.empty()) cut.visible += '\n';
  cut.visible += after;
  cut.body = base::trim(text.substr(body_start, close - body_start));
  return cut;
}

// A nested period must be shorter than the primary one: day takes min30 or min5, min30 takes min5,
// and min5 takes none.
bool nest_pair_allowed(Period primary, std::optional<Period> nest) {
  if (!nest) return true;
  return (primary == Period::day && (*nest == Period::min30 || *nest == Period::min5)) ||
         (primary == Period::min30 && *nest == Period::min5);
}

// Builds the draft only when every check passes; no partly filled draft leaves here.
std::optional<EntryWatchDraft> validate(RawEntryWatchDraft raw, const Symbol& symbol, uint64_t scale,
                                        int64_t reference) {
  if (raw.primary_period != Period::day && raw.primary_period != Period::min30 && raw.primary_period != Period::min5) {
    return std::nullopt;
  }
  if (!nest_pair_allowed(raw.primary_period, raw.nest_period)) return std::nullopt;
  // With a reference price r, both prices must lie in [floor(r/2), floor(r·150/100)]; 128 bits keep r·150.
  auto in_range = [reference](int64_t v) {
    // Without a positive reference there is nothing to compare with, so any price passes. With r =
    // 1001 the range is 500 to 1501.
    if (reference <= 0) return true;
    const base::i128 r = reference;
    return v >= r / 2 && v <= r * 150 / 100;
  };
  auto invalidation = parse_scaled_decimal(raw.invalidation_price, scale);
  if (!invalidation || *invalidation <= 0 || !in_range(*invalidation)) return std::nullopt;

  std::optional<int64_t> trigger;
  // A blank trigger counts as absent, but text that does not read as a decimal refuses the whole
  // draft.
  if (raw.trigger_price && !base::trim(*raw.trigger_price).empty()) {
    auto t = parse_scaled_decimal(*raw.trigger_price, scale);
    if (!t) return std::nullopt;
    // A trigger at or below the floor means nothing; the draft goes on without it.
    if (*t > *invalidation) {
      if (!in_range(*t)) return std::nullopt;
      trigger = *t;
    }
  }
  // The entry reason is the one text that must not be blank; the target condition and invalidation
  // reason may end up empty.
  const std::string_view entry_reason = base::trim(raw.entry_reason);
  if (entry_reason.empty()) return std::nullopt;

  EntryWatchDraft draft;
  draft.symbol = symbol;
  draft.primary_period = raw.primary_period;
  draft.primary_signal = raw.primary_signal;
  draft.nest_period = raw.nest_period;
  draft.trigger_price_scaled = trigger;
  draft.invalidation_price_scaled = *invalidation;
  draft.purpose = raw.purpose;
  draft.entry_reason = std::string(entry_reason);
  draft.target_condition = std::string(base::trim(raw.target_condition));
  draft.invalidation_reason = std::string(base::trim(raw.invalidation_reason));
  return draft;
}

}  // namespace

std::optional<size_t> find_entry_watch_tag(std::string_view text) {
  const size_t at = text.rfind(kEntryWatchOpenTag);
  if (at == std::string_view::npos) return std::nullopt;
  return at;
}

std::string strip_entry_watch_block(std::string_view text) { return cut_last_block(text).visible; }

EntryWatchReply parse_entry_watch_reply(std::string_view text, const Symbol& symbol, uint64_t price_scale,
                                        int64_t reference_price_scaled) {
  LastBlock cut = cut_last_block(text);
  EntryWatchReply reply{std::move(cut.visible), std::nullopt};
  // No body means no tag or an unclosed block; the visible text is already final here.
  if (!cut.body) return reply;
  auto raw = base::read_json_text<RawEntryWatchDraft>(*cut.body);
  if (!raw) return reply;
  reply.draft = validate(std::move(*raw), symbol, price_scale, reference_price_scaled);
  return reply;
}

}  // namespace strovant::protocol
