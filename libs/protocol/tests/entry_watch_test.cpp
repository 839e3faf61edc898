#include "protocol/entry_watch.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "protocol/projection.hpp"

namespace strovant::protocol {
namespace {

Symbol sym(std::string_view text) { return *parse_symbol(text); }

std::string block(std::string_view body) {
  return std::string(kEntryWatchOpenTag) + std::string(body) + std::string(kEntryWatchCloseTag);
}

// A draft body from key-value members, so that each case states only what it is about.
std::string body(std::string_view members) { return "{" + std::string(members) + "}"; }

constexpr std::string_view kBase = R"("primary_period":"1d","primary_signal":"2B","invalidation_price":"9.00",)"
                                   R"("entry_reason":" 日线二买 ")";

TEST(EntryWatchVisibleTextTest, LastTagIsCutAndTheRestJoinedByOneLineFeed) {
  const std::string B = block("{}");
  const std::string O(kEntryWatchOpenTag);
  struct Case {
    std::string text;
    std::string visible;
    bool has_block;
  };
  const Case cases[] = {
      // Without a tag the text is returned byte for byte, white space included.
      {"  \n 只有正文 \xE3\x80\x80\n", "  \n 只有正文 \xE3\x80\x80\n", false},
      {"", "", false},
      {"  前文 \n" + B + "\n 后文 \n", "  前文\n后文", true},
      {"前文" + B, "前文", true},
      {B + "  后文", "后文", true},
      {" \n" + B + " \n", "", true},
      {"  前文 \n" + O + R"({"a":1})", "  前文", false},
      // Only the last block is cut; an earlier one stays with its tags.
      {"甲 " + B + " 乙 " + B + " 丙", "甲 " + B + " 乙\n丙", true},
      // A later open tag without a close tag wins: the complete block before it stays.
      {"甲 " + B + " 乙 " + O + " 丙", "甲 " + B + " 乙", false},
      // A close tag only before the last open tag does not close it.
      {"甲 " + std::string(kEntryWatchCloseTag) + " " + O + "{}", "甲 " + std::string(kEntryWatchCloseTag), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(strip_entry_watch_block(c.text), c.visible) << c.text;
    EXPECT_EQ(parse_entry_watch_reply(c.text, sym("600000.SH"), 100, 0).visible, c.visible) << c.text;
    EXPECT_EQ(find_entry_watch_tag(c.text).has_value(), c.text.find(O) != std::string::npos) << c.text;
  }
  EXPECT_EQ(find_entry_watch_tag("ab" + B + B), 2 + B.size());
}

TEST(EntryWatchDraftTest, ValidBlockBecomesADraftForTheChatsSymbol) {
  const std::string members = std::string(kBase) + R"(,"nest_period":"5m","trigger_price":" 9.80 ","purpose":)"
                                                   R"("swing_t","target_condition":" 前高 ","invalidation_reason":"跌破中枢")";
  const EntryWatchReply reply = parse_entry_watch_reply("分析。\n" + block(body(members)) + "\n结尾", sym("510300.SH"),
                                                        1000, 0);
  EXPECT_EQ(reply.visible, "分析。\n结尾");
  ASSERT_TRUE(reply.draft);
  const EntryWatchDraft expected{sym("510300.SH"), Period::day, PrimarySignal::b2, Period::min5, 9800, 9000,
                                 Purpose::swing_t,  "日线二买",   "前高",            "跌破中枢"};
  EXPECT_EQ(*reply.draft, expected);
  // Only the required keys: no nest, no trigger, purpose main_trend, empty texts.
  const EntryWatchReply bare = parse_entry_watch_reply(block(body(kBase)), sym("600000.SH"), 100, 0);
  ASSERT_TRUE(bare.draft);
  EXPECT_EQ(*bare.draft, (EntryWatchDraft{sym("600000.SH"), Period::day, PrimarySignal::b2, std::nullopt, std::nullopt,
                                          900, Purpose::main_trend, "日线二买", "", ""}));
}

TEST(EntryWatchDraftTest, RulesOnPeriodsPricesAndKeys) {
  struct Case {
    std::string members;
    int64_t reference;
    bool accepted;
    std::optional<int64_t> trigger = std::nullopt;
  };
  auto with = [](std::string_view extra) { return std::string(kBase) + "," + std::string(extra); };
  auto only = [](std::string_view from, std::string_view to) {
    std::string m(kBase);
    m.replace(m.find(from), from.size(), to);
    return m;
  };
  const Case cases[] = {
      // Range [floor(r/2), floor(r·150/100)] with r = 1000 is [500, 1500]; with 1001, [500, 1501].
      {only(R"("9.00")", R"("4.99")"), 1000, false},
      {only(R"("9.00")", R"("5.00")"), 1000, true},
      {only(R"("9.00")", R"("15.00")"), 1000, true},
      {only(R"("9.00")", R"("15.01")"), 1000, false},
      {only(R"("9.00")", R"("15.01")"), 1001, true},
      {only(R"("9.00")", R"("15.02")"), 1001, false},
      {only(R"("9.00")", R"("0.01")"), 0, true},
      {only(R"("9.00")", R"("0")"), 0, false},
      {only(R"("9.00")", R"("-1")"), 0, false},
      {only(R"("9.00")", R"("0.004")"), 0, false},
      {only(R"("9.00")", R"("九")"), 0, false},
      {only(R"("9.00")", "9.0"), 0, false},
      {only(R"("9.00")", "null"), 0, false},
      // r·150 beyond 64 bits is formed in 128.
      {only(R"("9.00")", R"("92233720368547758.07")"), std::numeric_limits<int64_t>::max(), true},
      // Triggers: at or below the floor dropped; above it kept but range-checked; blank or null none.
      {with(R"("trigger_price":"8.80")"), 1000, true},
      {with(R"("trigger_price":"9.00")"), 1000, true},
      {with(R"("trigger_price":"9.50")"), 1000, true, 950},
      {with(R"("trigger_price":"16.00")"), 1000, false},
      {with(R"("trigger_price":"16.00")"), 0, true, 1600},
      {with(R"("trigger_price":null)"), 1000, true},
      {with("\"trigger_price\":\" \xE3\x80\x80\""), 1000, true},
      {with(R"("trigger_price":"abc")"), 1000, false},
      {with(R"("trigger_price":9.5)"), 1000, false},
      // Periods: primary 1d, 30m or 5m; nest 30m or 5m under 1d, 5m under 30m.
      {only(R"("1d")", R"("1w")"), 0, false},
      {only(R"("1d")", R"("1m")"), 0, false},
      {only(R"("1d")", R"("30m")"), 0, true},
      {only(R"("1d")", R"("5m")"), 0, true},
      {only(R"("1d")", R"("1D")"), 0, false},
      {with(R"("nest_period":"30m")"), 0, true},
      {with(R"("nest_period":"5m")"), 0, true},
      {with(R"("nest_period":null)"), 0, true},
      {with(R"("nest_period":"1d")"), 0, false},
      {with(R"("nest_period":"1m")"), 0, false},
      {only(R"("1d")", R"("5m")") + R"(,"nest_period":"1m")", 0, false},
      {only(R"("1d")", R"("30m")") + R"(,"nest_period":"1d")", 0, false},
      {only(R"("1d")", R"("30m")") + R"(,"nest_period":"30m")", 0, false},
      {only(R"("1d")", R"("30m")") + R"(,"nest_period":"5m")", 0, true},
      // Texts and keys.
      {only(R"(" 日线二买 ")", R"("  ")"), 0, false},
      {only(R"(" 日线二买 ")", "null"), 0, false},
      {only(R"("2B")", R"("any_buy")"), 0, true},
      {only(R"("2B")", R"("1S")"), 0, false},
      {with(R"("purpose":null)"), 0, false},
      {with(R"("purpose":"trend")"), 0, false},
      {with(R"("target_condition":null)"), 0, false},
      {with(R"("invalidation_reason":null)"), 0, false},
      {with(R"("comment":"多余")"), 0, false},
      {with(R"("entry_reason":"again")"), 0, false},
      {R"("primary_period":"1d","primary_signal":"2B","entry_reason":"x")", 0, false},
  };
  for (const Case& c : cases) {
    const std::string text = "前文\n" + block(body(c.members)) + "\n后文";
    const EntryWatchReply reply = parse_entry_watch_reply(text, sym("600000.SH"), 100, c.reference);
    EXPECT_EQ(reply.draft.has_value(), c.accepted) << c.members << " r=" << c.reference;
    EXPECT_EQ(reply.visible, "前文\n后文") << c.members;
    if (reply.draft) {
      EXPECT_EQ(reply.draft->trigger_price_scaled, c.trigger) << c.members;
    }
  }
  // Text after the object, or no object at all, refuses the block.
  for (std::string_view bad : {"{\"primary_period\":\"1d\"} x", "", "[1,2", "{} {}"}) {
    EXPECT_FALSE(parse_entry_watch_reply(block(bad), sym("600000.SH"), 100, 0).draft) << bad;
  }
  EXPECT_FALSE(parse_entry_watch_reply(block(body(kBase) + " 附注"), sym("600000.SH"), 100, 0).draft);
}

}  // namespace
}  // namespace strovant::protocol
