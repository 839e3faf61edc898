// The reply-block readers and the tool-call draft on arbitrary bytes: never a crash, a leak or a hang;
// visible texts follow their definitions (the projection strip agrees with cutting block after block);
// every accepted projection or draft obeys its rules and writes and reads back the same.
//
// The input runs as a whole answer and, so that the JSON rules are reached often, as the body of a block.
// The first byte picks the price scale and the reference prices.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/json_read.hpp"
#include "base/json_write.hpp"
#include "base/text.hpp"
#include "protocol/entry_watch.hpp"
#include "protocol/position_action.hpp"
#include "protocol/projection.hpp"

namespace {

using namespace strovant;
using namespace strovant::protocol;

void require(bool ok) {
  if (!ok) std::abort();
}

// Trimming can only shorten a text, so an equal size means there was nothing to cut.
bool is_trimmed(std::string_view s) { return base::trim(s).size() == s.size(); }

template <typename T>
void round_trip(const T& value) {
  // Needs T to have both a JSON form and operator==; the test of back comes first, so a failed
  // read aborts without being dereferenced.
  auto back = base::read_json_text<T>(base::to_json(value));
  require(back && *back == value);
}

void check_split(std::string_view text, std::string_view open, std::string_view close) {
  // A body implies that the opening tag occurs in the text. The converse is not required, so a
  // text with an opening tag may still come back without a body.
  const TaggedBlockSplit split = split_tagged_block(text, open, close);
  require(is_trimmed(split.visible));
  require(split.visible.size() <= text.size());
  if (split.body) require(is_trimmed(*split.body) && text.find(open) != std::string_view::npos);
}

// Rebuilds the expected result the slow way, one block per pass. The first trim matters for a text
// with no tag, which skips the loop yet must still match a trimmed result. The loop ends only
// because each split takes an opening tag away; a split that left it in place would show up as a
// hang.
void check_strip(std::string_view text) {
  std::string again(base::trim(text));
  while (again.find(kProjectionOpenTag) != std::string::npos) {
    again = split_tagged_block(again, kProjectionOpenTag, kProjectionCloseTag).visible;
  }
  require(strip_projection_blocks(text) == again);
}

void check_projection(std::string_view text, uint64_t scale, int64_t low, int64_t high) {
  const ProjectionReply reply = parse_projection_reply(text, scale, low, high);
  // The follow-ups block is cut first and the projection block from what remains; the parser's
  // visible text must match this order.
  const std::string f = split_tagged_block(text, kFollowupsOpenTag, kFollowupsCloseTag).visible;
  require(reply.visible == split_tagged_block(f, kProjectionOpenTag, kProjectionCloseTag).visible);
  if (!reply.spec) return;
  const TrendProjectionSpec& spec = *reply.spec;
  // Prices are bounded only when low is positive and high is not below it. A pair such as 2000 and
  // 1000 counts as no range, and then any positive price passes.
  const bool ranged = low > 0 && high >= low;
  auto price_ok = [&](int64_t p) {
    if (p <= 0) return false;
    if (!ranged) return true;
    // The products are taken in 128 bits because INT64_MAX * 115 overflows int64_t. Division
    // rounds down: low 1001 gives 85085 / 100 = 850, and high 2000 gives 2300. A low of 1 would
    // give 0, so the bound is raised to 1.
    const __int128 lo = std::max<__int128>(__int128{low} * 85 / 100, 1);
    const __int128 hi = std::max<__int128>(__int128{high} * 115 / 100, 1);
    return p >= lo && p <= hi;
  };
  auto text_ok = [](const std::string& s) { return !s.empty() && is_trimmed(s); };
  require(spec.levels.size() >= 1 && spec.levels.size() <= 4);
  require(spec.paths.size() >= 2 && spec.paths.size() <= 3);
  for (const ProjectionLevel& level : spec.levels) require(price_ok(level.price_scaled) && text_ok(level.label));
  for (const ProjectionPath& path : spec.paths) {
    require(path.points_scaled.size() >= 2 && path.points_scaled.size() <= 5);
    for (int64_t p : path.points_scaled) require(price_ok(p));
    require(price_ok(path.confirm_scaled) && price_ok(path.invalidation_scaled));
    require(text_ok(path.title) && text_ok(path.watch) && text_ok(path.action));
    // point_index counts from zero, so it must stay below the number of points in its own path.
    if (path.focus) require(path.focus->point_index < path.points_scaled.size() && text_ok(path.focus->label));
  }
  round_trip(spec);
}

void check_entry_watch(std::string_view text, uint64_t scale, int64_t reference) {
  const Symbol symbol = *parse_symbol("600000.SH");
  const EntryWatchReply reply = parse_entry_watch_reply(text, symbol, scale, reference);
  require(reply.visible == strip_entry_watch_block(text));
  // Without a tag the text must come back byte for byte, outer whitespace included, unlike the
  // projection strip, which trims.
  if (!find_entry_watch_tag(text)) require(reply.visible == text);
  if (!reply.draft) return;
  const EntryWatchDraft& d = *reply.draft;
  require(d.symbol == symbol);
  require(d.primary_period == Period::day || d.primary_period == Period::min30 || d.primary_period == Period::min5);
  // This relies on the ordering of Period values, so a change to that ordering changes which nest
  // periods pass.
  if (d.nest_period) require(*d.nest_period > d.primary_period && *d.nest_period != Period::min1);
  require(d.invalidation_price_scaled > 0);
  if (d.trigger_price_scaled) require(*d.trigger_price_scaled > d.invalidation_price_scaled);
  // A zero or negative reference sets no band. Otherwise prices run from half to one and a half
  // times it, both ends included: 1001 allows 500 to 1501.
  if (reference > 0) {
    const __int128 lo = reference / 2;
    const __int128 hi = __int128{reference} * 150 / 100;
    require(d.invalidation_price_scaled >= lo && d.invalidation_price_scaled <= hi);
    if (d.trigger_price_scaled) require(*d.trigger_price_scaled >= lo && *d.trigger_price_scaled <= hi);
  }
  // Only the entry reason must have content; the other two texts may be empty but not padded.
  require(!d.entry_reason.empty() && is_trimmed(d.entry_reason));
  require(is_trimmed(d.target_condition) && is_trimmed(d.invalidation_reason));
  round_trip(d);
}

// The conversion may refuse a call only with InvalidDecimal. Since an accepted draft keeps the
// call's shares unchanged and they must be at least 1, a call with a zero or negative count has to
// be refused, not corrected.
void check_draft(const PositionActionToolCall& call) {
  auto draft = position_action_draft_from_tool_call(call);
  if (!draft) {
    require(draft.error().kind == ProtocolError::Kind::InvalidDecimal);
    return;
  }
  require(draft->symbol == call.symbol && draft->action == call.action && draft->shares == call.shares);
  if (draft->shares) require(*draft->shares >= 1);
  if (draft->price_scaled) require(*draft->price_scaled > 0);
  if (draft->stop_price_scaled) require(*draft->stop_price_scaled > 0);
  round_trip(*draft);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // Bit 0 picks the scale, bits 1 to 3 the low reference and bits 4 to 6 the high one. For
  // example, 0x35 gives scale 1000, low 1000 and high 2000. Bit 3 also decides below whether a
  // share count is present, so the choices are not independent, and moving a bit changes what
  // saved inputs mean.
  const uint8_t knob = data[0];
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  const uint64_t scale = (knob & 1) ? 1000 : 100;
  // Exactly eight entries, since the three-bit indexes reach 0 to 7.
  static constexpr int64_t kReferences[] = {0, 1, 1000, 2000, -5, INT64_MAX, 1001, 123456};
  const int64_t low = kReferences[(knob >> 1) & 7];
  const int64_t high = kReferences[(knob >> 4) & 7];

  for (auto [open, close] : {std::pair{kFollowupsOpenTag, kFollowupsCloseTag},
                             std::pair{kProjectionOpenTag, kProjectionCloseTag},
                             std::pair{kEntryWatchOpenTag, kEntryWatchCloseTag}}) {
    check_split(text, open, close);
  }
  check_strip(text);
  check_projection(text, scale, low, high);
  // The joined string is a temporary that lives until the call returns, so the views made from it
  // must not be kept longer.
  check_projection("叙述\n" + std::string(kProjectionOpenTag) + std::string(text) + std::string(kProjectionCloseTag),
                   scale, low, high);
  check_entry_watch(text, scale, low);
  // The bare text was checked against low and the wrapped one uses high, so one input can try two
  // reference prices.
  check_entry_watch(std::string(kEntryWatchOpenTag) + std::string(text) + std::string(kEntryWatchCloseTag), scale, high);

  if (auto call = base::read_json_text<PositionActionToolCall>(text)) check_draft(*call);
  // Arbitrary price texts and share counts straight into the conversion.
  const size_t cut = text.size() / 2;
  // The knob read as a signed byte gives negative counts too: 0x08 is 8 shares and 0x88 is -120.
  // Zero cannot occur here because bit 3 is set. A one-byte text has cut 0, which leaves the first
  // price text empty.
  check_draft(PositionActionToolCall{*parse_symbol((knob & 1) ? "510300.SH" : "600000.SH"), PositionActionKind::add,
                                     (knob & 8) ? std::optional<int64_t>(static_cast<int8_t>(knob)) : std::nullopt,
                                     std::string(text.substr(0, cut)), std::string(text.substr(cut))});
  return 0;
}
