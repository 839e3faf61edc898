/*
 * Takes the tagged blocks out of a model's reply and reads the projection block as a checked trend
 * projection. parse_projection_reply drops the followups block, splits off the first projection
 * block, reads its JSON into the Raw records and passes these to validate, which converts price
 * texts to scaled integers through PriceRule. A block that fails at any step leaves the spec
 * empty, but the visible text is still returned. strip_projection_blocks is a separate path that
 * removes the blocks without reading them.
 */
#include "protocol/projection.hpp"

#include <algorithm>

#include "base/int128.hpp"
#include "base/json_read.hpp"
#include "base/text.hpp"
#include "protocol/decimal.hpp"

namespace strovant::protocol {
namespace {

// The block as the model writes it: prices are decimal texts, every record refuses keys of its own.
struct RawProjectionLevel {
  std::string price;
  std::string label;
  LevelRole role = LevelRole::resistance;
};
constexpr auto json_fields(std::type_identity<RawProjectionLevel>) {
  using R = RawProjectionLevel;
  return base::json_record<R>("RawProjectionLevel", base::field("price", &R::price), base::field("label", &R::label),
                              base::field("role", &R::role))
      .strict();
}

struct RawProjectionFocus {
  // Zero-based index into the points of the same path; validate checks it against their number.
  uint64_t point = 0;
  std::string label;
};
constexpr auto json_fields(std::type_identity<RawProjectionFocus>) {
  using R = RawProjectionFocus;
  return base::json_record<R>("RawProjectionFocus", base::field("point", &R::point), base::field("label", &R::label))
      .strict();
}

struct RawProjectionPath {
  std::string title;
  std::vector<std::string> points;
  std::optional<RawProjectionFocus> focus;
  std::string confirm;
  std::string invalidation;
  std::string watch;
  std::string action;
};
constexpr auto json_fields(std::type_identity<RawProjectionPath>) {
  using R = RawProjectionPath;
  return base::json_record<R>("RawProjectionPath", base::field("title", &R::title), base::field("points", &R::points),
                              base::field("focus", &R::focus), base::field("confirm", &R::confirm),
                              base::field("invalidation", &R::invalidation), base::field("watch", &R::watch),
                              base::field("action", &R::action))
      .strict();
}

struct RawProjectionSpec {
  std::vector<RawProjectionLevel> levels;
  std::vector<RawProjectionPath> paths;
};
constexpr auto json_fields(std::type_identity<RawProjectionSpec>) {
  using R = RawProjectionSpec;
  return base::json_record<R>("RawProjectionSpec", base::field("levels", &R::levels), base::field("paths", &R::paths))
      .strict();
}

// A price of the block passes when it reads at the scale, is positive and, with a reference range, lies
// within it. The bounds are 128-bit so that high·115 cannot overflow.
class PriceRule {
 public:
  // The range is used when low is positive and high is not below it; otherwise read checks just
  // the sign, so passing zeros turns the range off. With low 1000 and high 1200 the accepted
  // prices run from 850 to 1380. The floor of 1 matters for tiny values: low 1 gives 85 / 100,
  // which truncates to 0.
  PriceRule(uint64_t scale, int64_t low, int64_t high) : scale_(scale) {
    if (low > 0 && high >= low) {
      lo_ = std::max<base::i128>(base::i128{low} * 85 / 100, 1);
      hi_ = std::max<base::i128>(base::i128{high} * 115 / 100, 1);
      ranged_ = true;
    }
  }

  std::optional<int64_t> read(std::string_view text) const {
    auto v = parse_scaled_decimal(text, scale_);
    if (!v || *v <= 0) return std::nullopt;
    // Both bounds are inclusive.
    if (ranged_ && (*v < lo_ || *v > hi_)) return std::nullopt;
    return *v;
  }

 private:
  uint64_t scale_;
  bool ranged_ = false;
  base::i128 lo_ = 0;
  base::i128 hi_ = 0;
};

// Returns a copy, so the result does not depend on the lifetime of the text passed in.
std::optional<std::string> trimmed_non_empty(std::string_view text) {
  const std::string_view t = base::trim(text);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// All or nothing: one bad level, path or price rejects the whole block, so a spec that comes back
// is complete. Texts are stored trimmed, and the input order of levels, paths and points is kept.
std::optional<TrendProjectionSpec> validate(const RawProjectionSpec& raw, const PriceRule& prices) {
  // One to four levels and two or three paths are accepted.
  if (raw.levels.empty() || raw.levels.size() > 4) return std::nullopt;
  if (raw.paths.size() < 2 || raw.paths.size() > 3) return std::nullopt;
  TrendProjectionSpec spec;
  for (const RawProjectionLevel& level : raw.levels) {
    auto label = trimmed_non_empty(level.label);
    auto price = prices.read(level.price);
    if (!label || !price) return std::nullopt;
    spec.levels.push_back({*price, std::move(*label), level.role});
  }
  for (const RawProjectionPath& path : raw.paths) {
    ProjectionPath out;
    auto title = trimmed_non_empty(path.title);
    auto watch = trimmed_non_empty(path.watch);
    auto action = trimmed_non_empty(path.action);
    if (!title || !watch || !action) return std::nullopt;
    // A path needs at least two points to form a line, and five is the upper limit.
    if (path.points.size() < 2 || path.points.size() > 5) return std::nullopt;
    for (const std::string& point : path.points) {
      auto p = prices.read(point);
      if (!p) return std::nullopt;
      out.points_scaled.push_back(*p);
    }
    // These two prices obey the same scale and range as the points, and both are required.
    auto confirm = prices.read(path.confirm);
    auto invalidation = prices.read(path.invalidation);
    if (!confirm || !invalidation) return std::nullopt;
    // A path without a focus is fine, but a focus that is present must be valid: with three
    // points, 2 is the last index accepted and 3 rejects the block.
    if (path.focus) {
      auto label = trimmed_non_empty(path.focus->label);
      if (!label || path.focus->point >= path.points.size()) return std::nullopt;
      out.focus = ProjectionFocus{path.focus->point, std::move(*label)};
    }
    out.title = std::move(*title);
    out.confirm_scaled = *confirm;
    out.invalidation_scaled = *invalidation;
    out.watch = std::move(*watch);
    out.action = std::move(*action);
    spec.paths.push_back(std::move(out));
  }
  return spec;
}

// Appends a trimmed piece of visible text, one blank line after what is already there.
void append_paragraph(std::string& out, std::string_view piece) {
  piece = base::trim(piece);
  if (piece.empty()) return;
  // The separator goes in just when something is already there, so the result never starts with
  // blank lines.
  if (!out.empty()) out += "\n\n";
  out += piece;
}

}  // namespace

// Handles the first block only. The body is empty as an optional when a tag is missing, and an
// empty string when the tags are there with nothing between them.
TaggedBlockSplit split_tagged_block(std::string_view text, std::string_view open_tag, std::string_view close_tag) {
  const size_t open = text.find(open_tag);
  if (open == std::string_view::npos) return {std::string(base::trim(text)), std::nullopt};
  const size_t body_start = open + open_tag.size();
  // The search starts after the opening tag, so a closing tag earlier in the text is not taken for
  // the end of this block.
  const size_t close = text.find(close_tag, body_start);
  // An opening tag without its closing tag hides everything from the tag onward, so a half-written
  // block never shows.
  if (close == std::string_view::npos) return {std::string(base::trim(text.substr(0, open))), std::nullopt};
  TaggedBlockSplit split;
  append_paragraph(split.visible, text.substr(0, open));
  append_paragraph(split.visible, text.substr(close + close_tag.size()));
  split.body = std::string(base::trim(text.substr(body_start, close - body_start)));
  return split;
}

// One pass over the text. Cutting the first block and starting again on the joined result, block after
// block, gives the same text: the pieces between blocks are trimmed and joined by blank lines, and a tag
// cannot form across a join because the separator is white space.
std::string strip_projection_blocks(std::string_view text) {
  std::string out;
  std::string_view rest = text;
  for (;;) {
    const size_t open = rest.find(kProjectionOpenTag);
    if (open == std::string_view::npos) {
      append_paragraph(out, rest);
      return out;
    }
    append_paragraph(out, rest.substr(0, open));
    const size_t close = rest.find(kProjectionCloseTag, open + kProjectionOpenTag.size());
    // As in split_tagged_block, a block that is never closed drops the rest of the text.
    if (close == std::string_view::npos) return out;
    rest = rest.substr(close + kProjectionCloseTag.size());
  }
}

ProjectionReply parse_projection_reply(std::string_view text, uint64_t price_scale, int64_t reference_low_scaled,
                                       int64_t reference_high_scaled) {
  // Followups go first, and their body is not used here. The projection block is then looked for
  // in the remaining visible text, so one inside the followups is not found.
  const TaggedBlockSplit followups = split_tagged_block(text, kFollowupsOpenTag, kFollowupsCloseTag);
  TaggedBlockSplit block = split_tagged_block(followups.visible, kProjectionOpenTag, kProjectionCloseTag);
  ProjectionReply reply{std::move(block.visible), std::nullopt};
  if (!block.body) return reply;
  auto raw = base::read_json_text<RawProjectionSpec>(*block.body);
  // JSON that does not read is not reported as an error; the caller gets the text with an empty
  // spec.
  if (!raw) return reply;
  reply.spec = validate(*raw, PriceRule(price_scale, reference_low_scaled, reference_high_scaled));
  return reply;
}

}  // namespace strovant::protocol
