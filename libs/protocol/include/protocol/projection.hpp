// Tagged blocks in the assistant's answers, and the trend projection carried in one of them.
//
// An answer is free text that may hold machine-readable blocks, each between a fixed open and close tag:
//
//   …narrative…
//   <strovant_projection>
//   {"levels":[…],"paths":[…]}
//   </strovant_projection>
//
// Tags are exact, case-sensitive ASCII; a tag has no attributes, blocks do not nest and a body has no
// escaping: it runs to the first close tag after the open tag. The text left once a block is cut out is
// the visible text: the user never sees a block.
//
// `split_tagged_block` cuts the first block of one kind; `strip_projection_blocks` removes every projection
// block; `parse_projection_reply` cuts the follow-ups and the projection block out of a projection turn
// and validates the projection. A block that breaks any rule is dropped whole, silently: the visible text
// is the same as with a valid block, and nothing is ever partially accepted.
//
// Trimming is by the Unicode White_Space set (base/text.hpp). Pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/json_record.hpp"
#include "protocol/enums.hpp"

namespace strovant::protocol {

inline constexpr std::string_view kFollowupsOpenTag = "<strovant_followups>";
inline constexpr std::string_view kFollowupsCloseTag = "</strovant_followups>";
inline constexpr std::string_view kProjectionOpenTag = "<strovant_projection>";
inline constexpr std::string_view kProjectionCloseTag = "</strovant_projection>";
inline constexpr std::string_view kEntryWatchOpenTag = "<strovant_entry_watch>";
inline constexpr std::string_view kEntryWatchCloseTag = "</strovant_entry_watch>";

struct TaggedBlockSplit {
  std::string visible;
  std::optional<std::string> body;  // trimmed; present (possibly empty) only for a terminated block

  friend bool operator==(const TaggedBlockSplit&, const TaggedBlockSplit&) = default;
};

// Cuts the first block of one kind. Without an open tag the visible text is the whole text trimmed; with
// an open tag but no close tag after it, the text before the tag trimmed (an unterminated block hides the
// rest). Otherwise the trimmed texts before and after the block, joined by one blank line ("\n\n") when
// both are non-empty. A later block of the same kind stays in the visible text.
TaggedBlockSplit split_tagged_block(std::string_view text, std::string_view open_tag, std::string_view close_tag);

struct ProjectionLevel {
  int64_t price_scaled = 0;  // greater than 0
  std::string label;         // trimmed, non-empty
  LevelRole role = LevelRole::resistance;

  friend bool operator==(const ProjectionLevel&, const ProjectionLevel&) = default;
};
constexpr auto json_fields(std::type_identity<ProjectionLevel>) {
  using R = ProjectionLevel;
  return base::json_record<R>("ProjectionLevel", base::field("price_scaled", &R::price_scaled),
                              base::field("label", &R::label), base::field("role", &R::role));
}

// The point of a path that the diagram captions.
struct ProjectionFocus {
  uint64_t point_index = 0;  // below the path's number of points
  std::string label;         // trimmed, non-empty

  friend bool operator==(const ProjectionFocus&, const ProjectionFocus&) = default;
};
constexpr auto json_fields(std::type_identity<ProjectionFocus>) {
  using R = ProjectionFocus;
  return base::json_record<R>("ProjectionFocus", base::field("point_index", &R::point_index),
                              base::field("label", &R::label));
}

// One scenario: a polyline of 2 to 5 prices with the prices that confirm and void it. No ordering
// between the prices is implied.
struct ProjectionPath {
  std::string title;
  std::vector<int64_t> points_scaled;
  std::optional<ProjectionFocus> focus;
  int64_t confirm_scaled = 0;
  int64_t invalidation_scaled = 0;
  std::string watch;
  std::string action;

  friend bool operator==(const ProjectionPath&, const ProjectionPath&) = default;
};
constexpr auto json_fields(std::type_identity<ProjectionPath>) {
  using R = ProjectionPath;
  return base::json_record<R>("ProjectionPath", base::field("title", &R::title),
                              base::field("points_scaled", &R::points_scaled), base::field("focus", &R::focus),
                              base::field("confirm_scaled", &R::confirm_scaled),
                              base::field("invalidation_scaled", &R::invalidation_scaled),
                              base::field("watch", &R::watch), base::field("action", &R::action));
}

// 1 to 4 key levels and 2 or 3 paths, in the order the model wrote them.
struct TrendProjectionSpec {
  std::vector<ProjectionLevel> levels;
  std::vector<ProjectionPath> paths;

  friend bool operator==(const TrendProjectionSpec&, const TrendProjectionSpec&) = default;
};
constexpr auto json_fields(std::type_identity<TrendProjectionSpec>) {
  using R = TrendProjectionSpec;
  return base::json_record<R>("TrendProjectionSpec", base::field("levels", &R::levels),
                              base::field("paths", &R::paths));
}

struct ProjectionReply {
  std::string visible;
  std::optional<TrendProjectionSpec> spec;

  friend bool operator==(const ProjectionReply&, const ProjectionReply&) = default;
};

// The answer of a projection turn without its first follow-ups block and its first projection block, and
// the projection when that block passes every rule. Every price must read at `price_scale`, be above 0
// and, when 0 < reference_low <= reference_high, lie within [max(low·85/100, 1), max(high·115/100, 1)]
// (floored). Never fails.
ProjectionReply parse_projection_reply(std::string_view text, uint64_t price_scale, int64_t reference_low_scaled,
                                       int64_t reference_high_scaled);

// The text trimmed, without any projection block: each terminated block is removed and the text around it
// joined by one blank line; an unterminated block cuts the text at its open tag.
std::string strip_projection_blocks(std::string_view text);

}  // namespace strovant::protocol
