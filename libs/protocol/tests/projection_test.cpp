/*
 * Checks how tagged blocks are cut out of an answer and how a projection block is turned into a
 * spec. The tests build up from the single cut, through stripping of repeated blocks, to the full
 * reply parser, which gives visible text and an optional spec. A refused spec must still leave the
 * narrative readable, so both results are checked together in the table tests. Most parser cases
 * start from one valid body and change one thing, which ties a refusal to its cause.
 */
#include "protocol/projection.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "base/text.hpp"

namespace strovant::protocol {
namespace {

constexpr std::string_view kIdeographicSpace = "\xE3\x80\x80";

// Adds no white space of its own, so the spacing a row expects comes entirely from the row's text.
std::string block(std::string_view open, std::string_view body, std::string_view close) {
  return std::string(open) + std::string(body) + std::string(close);
}

// `text` with the first `from` replaced by `to`; the case table below edits one valid body at a time.
std::string edit(std::string text, std::string_view from, std::string_view to) {
  // Without this check a pattern that no longer matches would hand back the unedited body, and the
  // row would not exercise the rule it names. Only the first match is replaced, so a pattern must
  // be long enough to reach the intended place; the second path's points are matched as a whole
  // array for that reason.
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST(SplitTaggedBlockTest, CutsTheFirstBlockAndJoinsTheRestByOneBlankLine) {
  constexpr std::string_view O = "<strovant_followups>";
  constexpr std::string_view C = "</strovant_followups>";
  struct Case {
    std::string text;
    std::string visible;
    std::optional<std::string> body;
  };
  const std::string sp(kIdeographicSpace);
  // Both sides of the cut are trimmed, then joined by a blank line only if neither is empty. In
  // the last row the sides are "A" and "B" with block 2 and "E", which gives "A", a blank line,
  // then the rest with block 2 still in place. An open tag with no close after it hides everything
  // from the tag on and yields no body.
  const Case cases[] = {
      {"\n  " + sp + "只有正文\n" + sp, "只有正文", std::nullopt},
      {"答案。" + block(O, R"({"questions":["下一步?"]})", C), "答案。", R"({"questions":["下一步?"]})"},
      {"答案。\n\n" + std::string(O) + "\n  {\"a\":1}\n" + std::string(C) + "\n\n后续段落。\n",
       "答案。\n\n后续段落。", R"({"a":1})"},
      {block(O, "x", C) + "  尾巴", "尾巴", "x"},
      {"答案 " + std::string(O) + "{\"a\":1}", "答案", std::nullopt},
      // A close tag only before the open tag does not close it.
      {"前 " + std::string(C) + " 中 " + std::string(O) + " 体", "前 " + std::string(C) + " 中", std::nullopt},
      {block(O, "", C), "", ""},
      {" A " + block(O, "1", C) + " B " + block(O, "2", C) + " E ", "A\n\nB " + block(O, "2", C) + " E", "1"},
  };
  for (const Case& c : cases) {
    const TaggedBlockSplit split = split_tagged_block(c.text, O, C);
    EXPECT_EQ(split.visible, c.visible) << c.text;
    // Compares optionals, which keeps an empty block (a present, empty body) apart from no
    // complete block (nullopt).
    EXPECT_EQ(split.body, c.body) << c.text;
  }
}

// The expected texts pin the result, and repeated single cuts serve as a second, independent way
// to reach it. The two must be changed together if the joining rule changes.
TEST(StripProjectionBlocksTest, RemovesEveryBlockAndAgreesWithCuttingOneAtATime) {
  const std::string P = block(kProjectionOpenTag, "{}", kProjectionCloseTag);
  const std::string O(kProjectionOpenTag);
  struct Case {
    std::string text;
    std::string expected;
  };
  // In the third row the unclosed open tag pairs with the close tag of the last block, so the text
  // between them and the inner open tag vanish as one body. In the first row two adjacent blocks
  // leave one blank line, not two.
  const Case cases[] = {
      {"甲\n" + P + "\n乙 " + P + P + " 丙\n", "甲\n\n乙\n\n丙"},
      {P + "  " + P, ""},
      {"甲 " + P + " 乙 " + O + " 丙 " + P, "甲\n\n乙"},
      {"  无块  ", "无块"},
      // Another kind of block is left alone.
      {"甲 <strovant_entry_watch>{}</strovant_entry_watch> " + P, "甲 <strovant_entry_watch>{}</strovant_entry_watch>"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(strip_projection_blocks(c.text), c.expected) << c.text;
    // Trimmed up front because a text without an open tag never enters the loop, yet must still
    // come out trimmed.
    std::string again(base::trim(c.text));
    // Ends because each pass removes at least one open tag, either with its block or by cutting
    // off the unclosed tail.
    while (again.find(kProjectionOpenTag) != std::string::npos) {
      again = split_tagged_block(again, kProjectionOpenTag, kProjectionCloseTag).visible;
    }
    EXPECT_EQ(strip_projection_blocks(c.text), again) << c.text;
  }
}

// A valid block at scale 100; each refusal case below edits one thing in it.
constexpr std::string_view kValidBody = R"({"levels":[{"price":"12.35","label":" 压力位 ","role":"resistance"},)"
                                        R"({"price":"11.00","label":"支撑","role":"support"}],)"
                                        R"("paths":[{"title":" 上行 ","points":["12.00","12.80"],)"
                                        R"("focus":{"point":1,"label":" 突破 "},"confirm":"12.50",)"
                                        R"("invalidation":"11.80","watch":"量能","action":"持有"},)"
                                        R"({"title":"回落","points":["12.00","11.50","11.20"],"confirm":"11.90",)"
                                        R"("invalidation":"12.60","watch":"支撑","action":"减仓"}]})";

// Puts narrative on both sides of the block, so the visible text shows both that the block is gone
// and that the paragraphs around it were joined.
std::string answer_with(std::string_view body) {
  return "叙述第一段。\n\n" + block(kProjectionOpenTag, body, kProjectionCloseTag) + "\n\n叙述第二段。";
}

TEST(ParseProjectionReplyTest, ReadsAValidBlockWithTrimmedTextsAndScaledPrices) {
  // The arguments after the text are the price scale and the recent low and high. Zeros for the
  // last two switch the range bound off, so these tests depend on the form of the body alone.
  const ProjectionReply reply = parse_projection_reply(answer_with(kValidBody), 100, 0, 0);
  EXPECT_EQ(reply.visible, "叙述第一段。\n\n叙述第二段。");
  ASSERT_TRUE(reply.spec);
  // Texts are expected trimmed and prices multiplied by 100, so "12.35" is 1235. The focus point
  // is a zero-based index: 1 names the second of two points, and 2 would already be out of range.
  const TrendProjectionSpec expected{
      {{1235, "压力位", LevelRole::resistance}, {1100, "支撑", LevelRole::support}},
      {{"上行", {1200, 1280}, ProjectionFocus{1, "突破"}, 1250, 1180, "量能", "持有"},
       {"回落", {1200, 1150, 1120}, std::nullopt, 1190, 1260, "支撑", "减仓"}}};
  EXPECT_EQ(*reply.spec, expected);
  // A fund's scale reads the same texts with three decimals.
  const ProjectionReply fund = parse_projection_reply(answer_with(kValidBody), 1000, 0, 0);
  ASSERT_TRUE(fund.spec);
  EXPECT_EQ(fund.spec->levels[0].price_scaled, 12350);
  // An explicit null focus is no focus.
  const ProjectionReply null_focus =
      parse_projection_reply(answer_with(edit(std::string(kValidBody), R"({"point":1,"label":" 突破 "})", "null")), 100,
                             0, 0);
  ASSERT_TRUE(null_focus.spec);
  EXPECT_FALSE(null_focus.spec->paths[0].focus);
}

TEST(ParseProjectionReplyTest, AnyBrokenRuleDropsTheWholeSpecButNotTheNarrative) {
  const std::string valid(kValidBody);
  // This text and path2 must stay byte for byte equal to the second level and second path of
  // kValidBody, because edit() searches for them there.
  const std::string level = R"({"price":"11.00","label":"支撑","role":"support"})";
  const std::string path2 = R"({"title":"回落","points":["12.00","11.50","11.20"],"confirm":"11.90",)"
                            R"("invalidation":"12.60","watch":"支撑","action":"减仓"})";
  // Counts include what the edit leaves in place: four copies of the level plus the untouched
  // first one make five, and three copies of the path plus the first make four.
  const std::pair<std::string_view, std::string> refused[] = {
      {"no levels", R"({"levels":[],"paths":[)" + path2 + "," + path2 + "]}"},
      {"five levels", edit(valid, level, level + "," + level + "," + level + "," + level)},
      {"one path", R"({"levels":[)" + level + R"(],"paths":[)" + path2 + "]}"},
      {"four paths", edit(valid, path2, path2 + "," + path2 + "," + path2)},
      {"one point", edit(valid, R"(["12.00","11.50","11.20"])", R"(["12.00"])")},
      {"six points", edit(valid, R"(["12.00","11.50","11.20"])", R"(["1","2","3","4","5","6"])")},
      {"price zero", edit(valid, R"("12.35")", R"("0")")},
      {"negative price", edit(valid, R"("12.35")", R"("-1.00")")},
      {"price rounding to zero", edit(valid, R"("12.35")", R"("0.004")")},
      {"price not decimal", edit(valid, R"("11.90")", R"("11,90")")},
      {"price as a number", edit(valid, R"("12.35")", "12.5")},
      {"point as a number", edit(valid, R"("12.80")", "12.8")},
      {"focus at the point count", edit(valid, R"("point":1)", R"("point":2)")},
      {"focus label blank", edit(valid, R"(" 突破 ")", R"("  )" + std::string(kIdeographicSpace) + R"(")")},
      {"negative focus point", edit(valid, R"("point":1)", R"("point":-1)")},
      {"fractional focus point", edit(valid, R"("point":1)", R"("point":1.0)")},
      {"blank level label", edit(valid, R"(" 压力位 ")", R"(" ")")},
      {"blank title", edit(valid, R"(" 上行 ")", R"("")")},
      {"blank watch", edit(valid, R"("量能")", R"("\n")")},
      {"blank action", edit(valid, R"("减仓")", R"("")")},
      {"unknown role", edit(valid, R"("resistance")", R"("top")")},
      {"null label", edit(valid, R"(" 压力位 ")", "null")},
      {"null confirm", edit(valid, R"("12.50")", "null")},
      {"missing watch", edit(valid, R"(,"watch":"量能")", "")},
      {"extra key at the top", edit(valid, R"({"levels")", R"({"comment":"x","levels")")},
      {"extra key in a level", edit(valid, R"("role":"support")", R"("role":"support","note":1)")},
      {"extra key in a path", edit(valid, R"("action":"持有")", R"("action":"持有","why":null)")},
      {"extra key in the focus", edit(valid, R"("point":1,)", R"("point":1,"x":0,)")},
      {"duplicate key", edit(valid, R"("watch":"量能")", R"("watch":"量能","watch":"量能")")},
      {"text after the object", valid + " 备注"},
      {"two objects", valid + valid},
      {"not JSON", "levels: []"},
      {"empty body", ""},
  };
  // The unedited body must be accepted first; otherwise every refusal below could pass for an
  // unrelated reason. Its visible text is also the yardstick for the refused ones.
  const ProjectionReply good = parse_projection_reply(answer_with(valid), 100, 0, 0);
  ASSERT_TRUE(good.spec);
  for (const auto& [name, body] : refused) {
    const ProjectionReply reply = parse_projection_reply(answer_with(body), 100, 0, 0);
    EXPECT_FALSE(reply.spec) << name;
    EXPECT_EQ(reply.visible, good.visible) << name;
  }
}

// One level and two paths whose every price is one of the given texts: `odd` at position `odd_at` (0 the
// level, then per path its two points, confirm and invalidation), `price` everywhere else.
std::string uniform_body(std::string_view price, std::string_view odd = {}, int odd_at = -1) {
  // Counts the prices as they are written: one for the level and four for each of two paths, nine
  // in all, numbered 0 to 8. The default odd_at of -1 matches none of them, so the body is then
  // uniform.
  int at = 0;
  auto next = [&] { return "\"" + std::string(at++ == odd_at ? odd : price) + "\""; };
  std::string body = R"({"levels":[{"price":)" + next() + R"(,"label":"位","role":"pivot"}],"paths":[)";
  for (int k = 0; k < 2; ++k) {
    if (k) body += ",";
    body += R"({"title":"t","points":[)" + next() + ",";
    body += next() + R"(],"confirm":)" + next();
    body += R"(,"invalidation":)" + next() + R"(,"watch":"w","action":"a"})";
  }
  return body + "]}";
}

TEST(ParseProjectionReplyTest, ReferenceRangeWidensTheRecentPricesAndBoundsEveryPrice) {
  struct Case {
    int64_t low;
    int64_t high;
    std::string_view price;
    bool accepted;
  };
  // The range runs from 85% of the low to 115% of the high, ends included: 1000 and 2000 give 850
  // to 2300, so "8.50" and "23.00" pass while "8.49" and "23.01" fail. With 1 and 1 it is 0.85 to
  // 1.15, which admits 1 but not 2. A low of zero or less, or a low above the high, turns the
  // bound off.
  const Case cases[] = {
      {1000, 2000, "8.50", true},   {1000, 2000, "8.49", false}, {1000, 2000, "23.00", true},
      {1000, 2000, "23.01", false}, {1, 1, "0.01", true},        {1, 1, "0.02", false},
      {0, 2000, "99999.00", true},  {2000, 1000, "0.01", true},  {-5, 1000, "99999.00", true},
      // high·115 does not fit 64 bits; the bound is formed in 128.
      {1, std::numeric_limits<int64_t>::max(), "92233720368547758.07", true},
  };
  for (const Case& c : cases) {
    const ProjectionReply reply = parse_projection_reply(answer_with(uniform_body(c.price)), 100, c.low, c.high);
    EXPECT_EQ(reply.spec.has_value(), c.accepted) << c.low << " " << c.high << " " << c.price;
  }
  // Every position is bounded: a level, each point, the confirmation and the invalidation.
  EXPECT_TRUE(parse_projection_reply(answer_with(uniform_body("15.00")), 100, 1000, 2000).spec);
  // Moves one price of 2301, just over the limit of 2300, through all nine positions while the
  // others stay at 1500. The accepted uniform body above shows that only the odd price can cause
  // the refusal.
  for (int at = 0; at < 9; ++at) {
    EXPECT_FALSE(parse_projection_reply(answer_with(uniform_body("15.00", "23.01", at)), 100, 1000, 2000).spec) << at;
  }
}

TEST(ParseProjectionReplyTest, FollowupsAndRepeatedBlocksShapeTheVisibleText) {
  // P carries a valid body and P2 an empty object, which lacks the required keys. The spec flag
  // therefore tells which of two blocks was read: with P2 first there is no spec, and the valid
  // block after it is not tried.
  const std::string P = block(kProjectionOpenTag, kValidBody, kProjectionCloseTag);
  const std::string P2 = block(kProjectionOpenTag, "{}", kProjectionCloseTag);
  const std::string F = block(kFollowupsOpenTag, R"({"questions":["还会涨吗?"]})", kFollowupsCloseTag);
  struct Case {
    std::string text;
    std::string visible;
    bool spec;
  };
  // Only the first follow-ups block is removed; in the third row the second one stays in the
  // visible text, tags included.
  const Case cases[] = {
      {"叙述\n" + P + "\n" + F, "叙述", true},
      {F + "\n叙述\n" + P, "叙述", true},
      {"叙述 " + P + " 中 " + F + " 后 " + F, "叙述\n\n中\n\n后 " + F, true},
      // An unterminated follow-ups tag before the block hides the block with everything after it.
      {"叙述 " + std::string(kFollowupsOpenTag) + " " + P, "叙述", false},
      // The first projection block is read; a second stays with its tags.
      {"甲 " + P + " 乙 " + P2, "甲\n\n乙 " + P2, true},
      {"甲 " + P2 + " 乙 " + P, "甲\n\n乙 " + P, false},
      {"  只有叙述\n", "只有叙述", false},
      {"叙述 " + std::string(kProjectionOpenTag) + std::string(kValidBody), "叙述", false},
  };
  for (const Case& c : cases) {
    const ProjectionReply reply = parse_projection_reply(c.text, 100, 0, 0);
    EXPECT_EQ(reply.visible, c.visible) << c.text;
    EXPECT_EQ(reply.spec.has_value(), c.spec) << c.text;
  }
}

}  // namespace
}  // namespace strovant::protocol
