/*
 * Pins the JSON of chat messages, stream entries, day summaries, alert cards, signals, entry-watch
 * plans and projection specs. Larger documents are put together from the text of their parts: a
 * message embeds the draft literal, an entry embeds a fill or a message, and a plan extends its
 * draft. A change to a part therefore reaches several tests at once. The draft and the projection
 * spec are also read back and compared with the original value.
 */
#include "protocol/payload_stream.hpp"

#include <gtest/gtest.h>

#include "base/json_read.hpp"
#include "payload_testing.hpp"

namespace strovant::protocol {
namespace {

using testing::at;
using testing::date;
using testing::in_object;
using testing::sym;

// Supplies the draft that kDraftJson spells out; the two must be edited together. The nest period
// and trigger price are absent and the target condition is empty, so null and "" both occur, and
// the last text holds quotes that need escaping.
EntryWatchDraft sample_draft() {
  return EntryWatchDraft{sym("600000.SH"), Period::day,  PrimarySignal::any_buy, std::nullopt, std::nullopt, 900,
                         Purpose::main_trend, "日线买点", "", "跌破\"9\""};
}
// The backslashes around the 9 are part of the JSON, since a raw literal does not interpret them.
constexpr std::string_view kDraftJson =
    R"({"symbol":{"exchange":"SH","code":"600000"},"primary_period":"1d","primary_signal":"any_buy",)"
    R"("nest_period":null,"trigger_price_scaled":null,"invalidation_price_scaled":900,"purpose":"main_trend",)"
    R"("entry_reason":"日线买点","target_condition":"","invalidation_reason":"跌破\"9\""})";

TEST(PayloadChatTest, MessagesWriteEveryKeyWithNullForWhatTheyLack) {
  // The five empty optionals are thinking_ms, finish, position_action, confirmed_fill and
  // entry_watch. The 1'000 ns in the time come out as ".000001".
  ChatMessageView plain{11, MessageRole::user, "还能买吗？\n", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                        std::nullopt, false, at(2024, 3, 1, 10, 0, 0, 1'000)};
  EXPECT_EQ(base::to_json(plain), R"({"id":11,"role":"user","content":"还能买吗？\n","thinking_ms":null,)"
                                  R"("finish":null,"position_action":null,"confirmed_fill":null,)"
                                  R"("entry_watch":null,"entry_watch_activated":false,)"
                                  R"("created_at":"2024-03-01T10:00:00.000001"})");
  // Starting from a copy keeps created_at and the absent fill, so those parts of the expected text
  // match the first message.
  ChatMessageView proposed = plain;
  proposed.id = 12;
  proposed.role = MessageRole::assistant;
  proposed.content = "建议";
  proposed.thinking_ms = 1530;
  proposed.finish = ChatFinish::tool_called;
  proposed.position_action =
      PositionActionDraft{sym("600000.SH"), PositionActionKind::reduce, 500, std::nullopt, 980};
  proposed.entry_watch = sample_draft();
  proposed.entry_watch_activated = true;
  // Held in a variable because the same object is expected twice: nested in the message, and later
  // on its own in an array.
  const std::string action = R"({"symbol":{"exchange":"SH","code":"600000"},"action":"reduce","shares":500,)"
                             R"("price_scaled":null,"stop_price_scaled":980})";
  EXPECT_EQ(base::to_json(proposed),
            R"({"id":12,"role":"assistant","content":"建议","thinking_ms":1530,"finish":"tool_called",)"
            R"("position_action":)" + action + R"(,"confirmed_fill":null,"entry_watch":)" + std::string(kDraftJson) +
                R"(,"entry_watch_activated":true,"created_at":"2024-03-01T10:00:00.000001"})");
  proposed.confirmed_fill = ConfirmedFill{41, Side::sell, 500, 1010};
  // Searches for the one part that changed. The trailing "}," shows that the fill object is closed
  // and that more keys follow it.
  EXPECT_NE(base::to_json(proposed).find(R"("confirmed_fill":{"fill_id":41,"side":"sell","shares":500,)"
                                         R"("price_scaled":1010},)"),
            std::string::npos);

  // These writers take no key, so they are tried as array elements. The finish becomes a plain
  // string, "stopped", beside two objects.
  std::string alone;
  base::JsonWriter w(alone);
  w.begin_array();
  serialize_position_action_draft(w, *proposed.position_action);
  serialize_chat_finish(w, ChatFinish::stopped);
  serialize_chat_message(w, plain);
  w.end_array();
  EXPECT_EQ(alone, "[" + action + R"(,"stopped",)" + base::to_json(plain) + "]");
  // Inside the lambda, w is the writer in_object passes in and hides the one above, so nothing is
  // added to alone.
  EXPECT_EQ(in_object([&](base::JsonWriter& w) {
              serialize_finish_field(w, std::nullopt);
              serialize_review_messages_field(w, std::vector<ChatMessageView>{plain});
            }),
            R"({"finish":null,"review_messages":[)" + base::to_json(plain) + "]}");
}

// Every entry opens with id, occurred_at and kind, and the kind decides which keys come next. One
// case is given for each of five event types.
TEST(PayloadStreamTest, EntryKeysFollowTheKind) {
  const StreamReview open_review{"日线二买", false, std::nullopt, AiReviewAction::available};
  // Serves both as the invalidation inside a defense review and as the content of an invalidation
  // entry; both places must write it alike.
  const SignalInvalidation ended{"600000.SH|1d|2B", at(2024, 3, 1, 14, 0, 0), "跌破中枢"};
  const ActiveSignal signal{"600000.SH|1d|2B", SignalKind::b2, at(2024, 3, 1, 10, 30, 0), std::nullopt};
  const DefenseAlert alert{"stop:600000.SH", DefenseAlertKind::stop_broken, at(2024, 3, 1, 13, 5, 0), 980, 975};
  // The expected text for the fill and the message comes from base::to_json, so this test checks
  // how they are embedded and not their own layout.
  const FillRow fill{"浦发银行", 100, 5, sym("600000.SH"), date(2024, 3, 1), Side::buy, 100, 1000,
                     at(2024, 3, 1, 9, 31, 0), 100000, std::nullopt};
  const ChatMessageView message{9, MessageRole::user, "?", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                std::nullopt, false, at(2024, 3, 1, 9, 0, 0)};
  // Ends with a comma because each case continues with its own "kind" key.
  const std::string head = R"({"id":3,"occurred_at":"2024-03-01T14:00:00",)";
  // The review's fields lie directly in the entry beside the signal or alert, not in an object of
  // their own. The alert has a second "kind", "stop_broken", which does not clash with the entry's
  // "defense" since it sits one level deeper.
  const std::pair<StreamEntry, std::string> cases[] = {
      {{3, at(2024, 3, 1, 14, 0, 0), StructureStreamEvent{Period::day, signal, open_review}},
       head + R"("kind":"structure","period":"1d","signal":{"signal_key":"600000.SH|1d|2B","kind":"2B",)"
              R"("triggered_at":"2024-03-01T10:30:00","anchor_price_scaled":null},"summary":"日线二买",)"
              R"("invalidated":false,"invalidation":null,"ai_review_action":"available"})"},
      {{3, at(2024, 3, 1, 14, 0, 0),
        DefenseStreamEvent{Period::min30, alert, StreamReview{"止损", true, ended, AiReviewAction::hidden}}},
       head + R"("kind":"defense","period":"30m","alert":{"signal_key":"stop:600000.SH","kind":"stop_broken",)"
              R"("triggered_at":"2024-03-01T13:05:00","line_price_scaled":980,"last_price_scaled":975},)"
              R"("summary":"止损","invalidated":true,"invalidation":{"signal_key":"600000.SH|1d|2B",)"
              R"("invalidated_at":"2024-03-01T14:00:00","reason":"跌破中枢"},"ai_review_action":"hidden"})"},
      {{3, at(2024, 3, 1, 14, 0, 0), InvalidationStreamEvent{ended}},
       head + R"("kind":"invalidation","invalidation":{"signal_key":"600000.SH|1d|2B",)"
              R"("invalidated_at":"2024-03-01T14:00:00","reason":"跌破中枢"}})"},
      {{3, at(2024, 3, 1, 14, 0, 0), FillStreamEvent{fill}},
       head + R"("kind":"fill","fill":)" + base::to_json(fill) + "}"},
      {{3, at(2024, 3, 1, 14, 0, 0), ChatStreamEvent{message}},
       head + R"("kind":"chat","message":)" + base::to_json(message) + "}"},
  };
  std::vector<StreamEntry> entries;
  std::string all = R"({"entries":[)";
  for (const auto& [entry, expected] : cases) {
    std::string out;
    base::JsonWriter w(out);
    serialize_stream_entry(w, entry);
    EXPECT_EQ(out, expected) << stream_entry_kind(entry);
    // The comma depends on entries still being empty for the first case, so this has to run before
    // the push_back. After the loop, all holds the expected text of the complete list.
    all += (entries.empty() ? "" : ",") + expected;
    entries.push_back(entry);
  }
  // Writes the same entries together, which shows that one kind following another leaves no trace
  // in the next entry.
  EXPECT_EQ(in_object([&](base::JsonWriter& w) { serialize_stream_entries_field(w, entries); }), all + "]}");
  EXPECT_EQ(in_object([](base::JsonWriter& w) { serialize_stream_entries_field(w, {}); }), R"({"entries":[]})");
}

TEST(PayloadStreamTest, DaySummariesAndAlertCards) {
  // The counts are fills, signals and chats: 0, 2 and 1. All differ, so a mix-up among the keys
  // would show.
  const DateSummary quiet{date(2024, 3, 1), 0, 2, 1, "日线二买"};
  // The last price is missing and must become null, while the alert stays unread.
  const AlertCard card{sym("000001.SZ"), "平安银行", 100, "持仓", "止损", at(2024, 3, 1, 13, 5, 0), "跌破止损位",
                       std::nullopt, true};
  EXPECT_EQ(in_object([&](base::JsonWriter& w) {
              serialize_date_summaries_field(w, std::vector<DateSummary>{quiet});
              serialize_alerts_field(w, std::vector<AlertCard>{card});
            }),
            R"({"date_summaries":[{"trade_date":"2024-03-01","fill_count":0,"signal_count":2,"chat_count":1,)"
            R"("preview":"日线二买"}],"alerts":[{"symbol":{"exchange":"SZ","code":"000001"},"name":"平安银行",)"
            R"("price_scale":100,"pool_label":"持仓","badge_label":"止损","triggered_at":"2024-03-01T13:05:00",)"
            R"("summary":"跌破止损位","last_price_scaled":null,"unread":true}]})");
}

TEST(PayloadSignalTest, SignalsAndInvalidations) {
  // A negative anchor price has to keep its sign; together with the null anchor in the stream
  // test, both forms are covered.
  const ActiveSignal signal{"k", SignalKind::s1, at(2024, 3, 1, 10, 30, 0), -15};
  // The 5 at the end is nanoseconds, the smallest step, and needs all nine digits: ".000000005".
  const SignalInvalidation ended{"k", at(2024, 3, 2, 10, 30, 0, 5), "r"};
  std::string out;
  base::JsonWriter w(out);
  w.begin_array();
  serialize_active_signal(w, signal);
  serialize_signal_invalidation(w, ended);
  w.end_array();
  EXPECT_EQ(out, R"([{"signal_key":"k","kind":"1S","triggered_at":"2024-03-01T10:30:00","anchor_price_scaled":-15},)"
                 R"({"signal_key":"k","invalidated_at":"2024-03-02T10:30:00.000000005","reason":"r"}])");
  // An absent invalidation still gets its key, and the primary signal l2b is written as "L2B",
  // with capitals as in the chart markers.
  EXPECT_EQ(in_object([&](base::JsonWriter& w) {
              serialize_invalidation_field(w, std::nullopt);
              serialize_primary_signal_field(w, PrimarySignal::l2b);
            }),
            R"({"invalidation":null,"primary_signal":"L2B"})");
}

// A plan is written flat: the draft's keys first, then the plan's own, with no nested "draft"
// object.
TEST(PayloadSignalTest, PlansExtendTheirDraftKeyForKey) {
  EntryWatchPlan plan{sample_draft(), EntryWatchStatus::opportunity_hit, std::nullopt, 77, at(2024, 3, 1, 11, 0, 0)};
  const std::string draft = base::to_json(plan.draft);
  EXPECT_EQ(draft, kDraftJson);
  // Starts with a comma and ends with the closing brace, so that it can follow a draft whose own
  // brace has been cut off.
  const std::string tail = R"(,"status":"opportunity_hit","source_message_id":null,"triggered_event_id":77,)"
                           R"("updated_at":"2024-03-01T11:00:00"})";
  std::string out;
  base::JsonWriter w(out);
  serialize_entry_watch_plan(w, plan);
  // Dropping the last character of the draft removes its "}", and the tail then continues the same
  // object. If the draft gains a key, this line still holds, while the comparison with kDraftJson
  // above fails.
  EXPECT_EQ(out, draft.substr(0, draft.size() - 1) + tail);
  plan.draft.nest_period = Period::min30;
  plan.draft.trigger_price_scaled = 950;
  plan.source_message_id = 12;
  // Turns the two ids round: the source message is now 12 and the event is absent, so each has
  // been seen both as a number and as null.
  plan.triggered_event_id.reset();
  const std::string with_all = base::to_json(plan);
  EXPECT_NE(with_all.find(R"("nest_period":"30m","trigger_price_scaled":950,)"), std::string::npos);
  EXPECT_TRUE(with_all.ends_with(R"("source_message_id":12,"triggered_event_id":null,"updated_at":"2024-03-01T11:00:00"})"));
  EXPECT_EQ(in_object([](base::JsonWriter& w) { serialize_entry_watch_plans_field(w, {}); }),
            R"({"entry_watch_plans":[]})");
  // The draft document reads back, and absent defaulted keys take their defaults.
  auto back = base::read_json_text<EntryWatchDraft>(draft);
  // Both reads are checked fatally, because the lines after them dereference the result.
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, sample_draft());
  // Leaves out the nest period, trigger price, purpose and the three texts. The symbol, primary
  // period, primary signal and invalidation price are given, the last one negative.
  auto minimal = base::read_json_text<EntryWatchDraft>(
      R"({"symbol":{"exchange":"SH","code":"600000"},"primary_period":"1w","primary_signal":"1B",)"
      R"("invalidation_price_scaled":-3})");
  ASSERT_TRUE(minimal);
  // main_trend is also what sample_draft uses, but here it can come only from the default, as the
  // text does not name a purpose.
  EXPECT_EQ(minimal->purpose, Purpose::main_trend);
  EXPECT_EQ(minimal->entry_reason, "");
}

TEST(PayloadSignalTest, ProjectionSpecIsNullOrWholeWithBareIntegerPoints) {
  // One path has no focus and the other points at index 2 of its three points. The points
  // themselves are plain integers, and the first path starts below zero.
  const TrendProjectionSpec spec{{{1235, "压力", LevelRole::pivot}},
                                 {{"上行", {-5, 1200}, std::nullopt, 1250, 1180, "量", "持有"},
                                  {"下行", {1200, 1100, 1000}, ProjectionFocus{2, "底"}, 1150, 1260, "撑", "减"}}};
  // The key "spec" is written twice to show both forms in one go. Such an object is fit for
  // comparing as text but not for parsing, since readers differ on which duplicate they keep.
  EXPECT_EQ(in_object([&](base::JsonWriter& w) {
              serialize_projection_spec_field(w, std::nullopt);
              serialize_projection_spec_field(w, spec);
            }),
            R"({"spec":null,"spec":{"levels":[{"price_scaled":1235,"label":"压力","role":"pivot"}],"paths":[)"
            R"({"title":"上行","points_scaled":[-5,1200],"focus":null,"confirm_scaled":1250,)"
            R"("invalidation_scaled":1180,"watch":"量","action":"持有"},)"
            R"({"title":"下行","points_scaled":[1200,1100,1000],"focus":{"point_index":2,"label":"底"},)"
            R"("confirm_scaled":1150,"invalidation_scaled":1260,"watch":"撑","action":"减"}]}})");
  // Reading the text back also covers the null focus of the first path, which has to return as an
  // absent value for the specs to be equal.
  auto back = base::read_json_text<TrendProjectionSpec>(base::to_json(spec));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, spec);
}

}  // namespace
}  // namespace strovant::protocol
