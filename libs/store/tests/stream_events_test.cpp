/*
 * Checks the entries of a symbol's daily stream, first as JSON documents and then as database
 * rows. The document tests need no database: they write events to text, read text back and compare
 * exact strings and error messages. The StreamEventsTest fixture appends entries through the
 * store, then checks the order in which a day loads and the per-day summaries. Structure, defence
 * and invalidation events are stored as documents, while fills and chat messages are stored as
 * links to their own rows.
 */
#include "store/stream_events.hpp"

#include <gtest/gtest.h>

#include "base/json_value.hpp"
#include "ledger_db.hpp"

namespace strovant::store {
namespace {

using protocol::DefenseAlertKind;
using protocol::Period;
using protocol::SignalKind;
using testing::at;
using testing::day;
using testing::exec;
using testing::integer;
using testing::sym;
using testing::texts;

// Period and kind are fixed because the tests vary the rest. The key matters most: a
// SignalInvalidation ends the signal that carries the same key.
StructureEvent structure(std::string key, std::string_view when, std::string summary,
                         std::optional<int64_t> anchor = std::nullopt) {
  return {Period::min30, {std::move(key), SignalKind::b3, at(when), anchor}, std::move(summary)};
}

// The text is compared character by character, so member order, spacing and escaping are all part
// of the stored format.
TEST(StreamEventDocumentTest, WrittenCompactWithTheKindFirstAndReadBackWhole) {
  struct Case {
    DailyStreamEventKind event;
    const char* json;
  };
  // The cases fix several format rules. Quotes and line breaks are escaped while Chinese text
  // stays as it is. A missing anchor is written as null and not left out. Milliseconds appear only
  // when they are not zero, and then with three digits, as in .001 and .250.
  const Case cases[] = {
      {structure("30m:3B:1", "2024-01-02T10:35:00", "三买 \"确认\"\n", 1234),
       R"({"kind":"structure","period":"30m","signal":{"signal_key":"30m:3B:1","kind":"3B",)"
       R"("triggered_at":"2024-01-02T10:35:00","anchor_price_scaled":1234},"summary":"三买 \"确认\"\n"})"},
      {structure("k", "2024-01-02T10:35:00.001", "s"),
       R"({"kind":"structure","period":"30m","signal":{"signal_key":"k","kind":"3B",)"
       R"("triggered_at":"2024-01-02T10:35:00.001","anchor_price_scaled":null},"summary":"s"})"},
      {DefenseEvent{Period::min5, {"stop", DefenseAlertKind::watch_invalidated, at("2024-01-02T14:00:00.250"), 990, 985},
                    "跌破"},
       R"({"kind":"defense","period":"5m","alert":{"signal_key":"stop","kind":"watch_invalidated",)"
       R"("triggered_at":"2024-01-02T14:00:00.250","line_price_scaled":990,"last_price_scaled":985},)"
       R"("summary":"跌破"})"},
      {protocol::SignalInvalidation{"k", at("2024-01-02T11:00:00"), "回到中枢"},
       R"({"kind":"invalidation","signal_key":"k","invalidated_at":"2024-01-02T11:00:00","reason":"回到中枢"})"},
  };
  for (const auto& c : cases) {
    auto json = stream_event_json(c.event);
    ASSERT_TRUE(json);
    EXPECT_EQ(*json, c.json);
    // Reading the text just written must give an equal event, so no member may be lost or rounded
    // on the way.
    auto back = read_stream_event_json(*json);
    ASSERT_TRUE(back) << back.error().to_string();
    EXPECT_EQ(*back, c.event);
  }
  // Fills and chat messages have no document of their own; the writer refuses them because their
  // entries hold a link instead.
  EXPECT_FALSE(stream_event_json(FillEventRef{1}));
  EXPECT_FALSE(stream_event_json(ChatEventRef{1}));
}

TEST(StreamEventDocumentTest, ReadingTakesTheTagAnywhereSkipsUnknownMembersAndRefusesTheRest) {
  // The anchor price is left out on purpose: a missing optional member must read the same as an
  // explicit null, which the third case below spells out.
  const std::string signal = R"("signal":{"signal_key":"k","kind":"1B","triggered_at":"2024-01-02T10:00:00"})";
  const DailyStreamEventKind plain = structure("k", "2024-01-02T10:00:00", "s");
  struct Case {
    std::string text;
    // Empty means that the text must be refused with the message in error; otherwise error is not
    // looked at.
    std::optional<DailyStreamEventKind> read;
    const char* error;  // the message without its position
  };
  // Turns the event built by structure(), which is 30m and 3B, into the 1d and 1B event that the
  // texts below describe.
  auto b1 = [](StructureEvent e) {
    e.signal.kind = SignalKind::b1;
    e.period = Period::day;
    return DailyStreamEventKind(e);
  };
  // The accepted texts come first: the tag may stand last, blank space may follow, and unknown
  // members are skipped even when repeated. Links are readable here although the writer refuses to
  // produce them. Among the refused ones, a known member may not be repeated, variant names are
  // case-sensitive, and 1.0 is no integer although its value is whole.
  const Case cases[] = {
      {R"({"period":"1d",)" + signal + R"(,"summary":"s","kind":"structure"})", b1(std::get<StructureEvent>(plain)), ""},
      {R"({"period":"1d","kind":"structure",)" + signal + R"(,"summary":"s"}  )" "\n",
       b1(std::get<StructureEvent>(plain)), ""},
      {R"({"kind":"structure","period":"1d","x":1,"x":[2],"signal":{"signal_key":"k","kind":"1B",)"
       R"("triggered_at":"2024-01-02T10:00:00","anchor_price_scaled":null,"y":{},"y":0},"summary":"s"})",
       b1(std::get<StructureEvent>(plain)), ""},
      {R"({"kind":"fill","fill_id":7})", FillEventRef{7}, ""},
      {R"({"message_id":9,"kind":"chat"})", ChatEventRef{9}, ""},
      {R"({"kind":"Structure"})", std::nullopt,
       "unknown variant `Structure`, expected one of `structure`, `defense`, `invalidation`, `fill`, `chat`"},
      {R"({"period":"1d",)" + signal + R"(,"summary":"s"})", std::nullopt, "missing field `kind`"},
      {R"({"kind":"structure","kind":"structure","period":"1d",)" + signal + R"(,"summary":"s"})", std::nullopt,
       "duplicate field `kind`"},
      {R"({"kind":"structure","period":"1d","period":"1d",)" + signal + R"(,"summary":"s"})", std::nullopt,
       "duplicate field `period`"},
      {R"({"kind":"structure","period":"1d","signal":{"signal_key":"k","kind":"up_leave",)"
       R"("triggered_at":"2024-01-02T10:00:00"},"summary":"s"})",
       std::nullopt, "unknown variant `up_leave`, expected one of `1B`, `2B`, `L2B`, `3B`, `1S`, `2S`, `3S`"},
      {R"({"kind":"structure","period":"1d",)" + signal + R"(,"summary":null})", std::nullopt,
       "invalid type: null, expected a string"},
      {R"({"kind":"defense","alert":{"signal_key":"k","kind":"stop_broken","triggered_at":"2024-01-02T10:00:00",)"
       R"("line_price_scaled":1,"last_price_scaled":1},"summary":"s"})",
       std::nullopt, "missing field `period`"},
      {R"({"kind":"invalidation","signal_key":"k","invalidated_at":"2024-01-02T10:00:00","reason":"r"} x)",
       std::nullopt, "trailing characters"},
      {R"({"kind":"fill","fill_id":1.0})", std::nullopt, "invalid type: floating point `1.0`, expected i64"},
      {R"(["structure"])", std::nullopt, "invalid type: sequence, expected internally tagged enum DailyStreamEventKind"},
  };
  for (const auto& c : cases) {
    auto read = read_stream_event_json(c.text);
    if (c.read) {
      ASSERT_TRUE(read) << c.text << ": " << read.error().to_string();
      EXPECT_EQ(*read, *c.read) << c.text;
    } else {
      // Must stop the test on failure, since the next line asks for an error that a successful
      // read does not have.
      ASSERT_FALSE(read) << c.text;
      EXPECT_EQ(read.error().message, c.error) << c.text;
    }
  }
}

TEST(StreamEventDocumentTest, SignalKindFromAnExtractedValue) {
  struct Case {
    const char* json;
    std::optional<SignalKind> kind;
  };
  // Only a string with the exact name counts: "l2b" fails on its case, and a number, null or an
  // object keyed by a kind name gives an empty result instead of an error.
  const Case cases[] = {{R"("L2B")", SignalKind::l2b}, {R"("3S")", SignalKind::s3}, {R"("l2b")", std::nullopt},
                        {R"("up_leave")", std::nullopt}, {"3", std::nullopt},         {R"({"1B":null})", std::nullopt},
                        {"null", std::nullopt}};
  for (const auto& c : cases) {
    const base::JsonDocument doc = base::parse_json_prefix(c.json);
    auto kind = signal_kind_from_value(doc.root());
    // Presence is compared first, so a kind that is missing or unexpected is reported even though
    // the value check below is then skipped.
    EXPECT_EQ(kind.has_value(), c.kind.has_value()) << c.json;
    if (kind && c.kind) {
      EXPECT_EQ(*kind, *c.kind) << c.json;
    }
  }
}

class StreamEventsTest : public testing::LedgerDbTest {
 protected:
  // Returns 0 after a failure so that the test can run on; the failure itself has already been
  // reported.
  int64_t append(std::string_view symbol, std::string_view trade_date, std::string_view when,
                 const DailyStreamEventKind& event) {
    auto id = append_stream_event(app(), sym(symbol), day(trade_date), at(when), event);
    EXPECT_TRUE(id) << id.error().message();
    return id.value_or(0);
  }
  // A chat message of `role`, with its stream entry.
  int64_t message(std::string_view symbol, std::string_view trade_date, std::string_view role,
                  std::string_view when) {
    // The first message of a symbol and day creates the thread. Later ones find it there, and OR
    // IGNORE turns their insert into nothing.
    exec(app(), "INSERT OR IGNORE INTO chat_threads (symbol, trade_date) VALUES ('" + std::string(symbol) + "', '" +
                    std::string(trade_date) + "')");
    // The thread is looked up by symbol and day, since an ignored insert above gives no usable row
    // id.
    auto done = app().execute(
        "INSERT INTO chat_messages (thread_id, role, display_content, wire_content, created_at) VALUES ((SELECT id "
        "FROM chat_threads WHERE symbol = ?1 AND trade_date = ?2), ?3, 'q', 'q', ?4)",
        std::string(symbol), std::string(trade_date), std::string(role), std::string(when));
    EXPECT_TRUE(done) << done.error().message();
    // Has to be read before append() runs, because that inserts a stream row on the same
    // connection and would replace the id.
    const int64_t id = app().last_insert_rowid();
    append(symbol, trade_date, when, ChatEventRef{id});
    return id;
  }
};

// Entries are added out of time order, so neither insertion order nor id order alone gives the
// expected list.
TEST_F(StreamEventsTest, EntriesStoreTheirDocumentOrTheirLinkAndLoadInTimeThenIdOrder) {
  // Recording a fill also creates its stream entry; the test never appends one itself and finds it
  // later by its fill_id.
  const int64_t fill = add_fill("600000.SH", "2024-01-02", protocol::Side::buy, 100, 1000);  // 10:00:00
  // Added before the entry at 10:00:00 but 250 milliseconds later in time, so its smaller id must
  // not put it first.
  const int64_t late = append("600000.SH", "2024-01-02", "2024-01-02T10:00:00.250", structure("b", "2024-01-02T10:00:00.250", "b"));
  const int64_t same = append("600000.SH", "2024-01-02", "2024-01-02T10:00:00", structure("a", "2024-01-02T10:00:00", "a"));
  const int64_t chat = message("600000.SH", "2024-01-02", "user", "2024-01-02T09:00:00");
  // This entry and the next differ from the loaded ones in day or symbol alone, and must not
  // appear in the result.
  append("600000.SH", "2024-01-03", "2024-01-03T10:00:00", structure("other day", "2024-01-03T10:00:00", "x"));
  append("000001.SZ", "2024-01-02", "2024-01-02T10:00:00", structure("other symbol", "2024-01-02T10:00:00", "x"));

  // COALESCE is needed because joining text with a NULL gives NULL for the whole expression. The
  // fill's row holds its link and neither a document nor a message.
  EXPECT_EQ(texts(app(), "SELECT COALESCE(event_json, 'NULL') || '|' || COALESCE(fill_id, 'NULL') || '|' || "
                         "COALESCE(message_id, 'NULL') FROM daily_stream_events WHERE fill_id IS NOT NULL"),
            std::vector<std::string>{"NULL|" + std::to_string(fill) + "|NULL"});

  auto loaded = load_stream_events(app(), sym("600000.SH"), day("2024-01-02"));
  ASSERT_TRUE(loaded) << loaded.error().message();
  std::vector<int64_t> ids;
  for (const auto& row : *loaded) {
    ids.push_back(row.id);
    EXPECT_EQ(row.symbol, sym("600000.SH"));
    EXPECT_EQ(row.trade_date, day("2024-01-02"));
  }
  const int64_t fill_entry = integer(app(), "SELECT id FROM daily_stream_events WHERE fill_id IS NOT NULL");
  // The chat entry was added last but is stamped 09:00, so it leads. The fill and the structure
  // signal share 10:00:00 and follow in id order, and the entry at .250 closes the list.
  EXPECT_EQ(ids, (std::vector<int64_t>{integer(app(), "SELECT id FROM daily_stream_events WHERE message_id IS NOT NULL"),
                                       fill_entry, same, late}));
  EXPECT_EQ(loaded->at(0).event, DailyStreamEventKind(ChatEventRef{chat}));
  EXPECT_EQ(loaded->at(1).event, DailyStreamEventKind(FillEventRef{fill}));
  EXPECT_EQ(loaded->at(3).event, DailyStreamEventKind(structure("b", "2024-01-02T10:00:00.250", "b")));

  // A second entry for the same fill fails; an unreadable document fails the whole load.
  EXPECT_FALSE(append_stream_event(app(), sym("600000.SH"), day("2024-01-02"), at("2024-01-02T10:00:00"),
                                   FillEventRef{fill}));
  // Plain SQL is used because the store's writer could not produce this document, which has a kind
  // but none of the other members.
  exec(app(), "INSERT INTO daily_stream_events (symbol, trade_date, occurred_at, event_json) VALUES ('600000.SH', "
              "'2024-01-02', '2024-01-02T11:00:00', '{\"kind\":\"structure\"}')");
  auto broken = load_stream_events(app(), sym("600000.SH"), day("2024-01-02"));
  ASSERT_FALSE(broken);
  // The missing member is noticed at the closing brace, which is character 20 of
  // {"kind":"structure"}.
  EXPECT_EQ(broken.error().message(),
            "Conversion error from type Text at index: 4, missing field `period` at line 1 column 20");
}

// Grows one symbol's stream over several days and reads the summaries for different asked days, so
// both the counting within a day and the cut at the asked day are covered.
TEST_F(StreamEventsTest, DaySummariesCountEachDayAndAlwaysHoldTheAskedDay) {
  // Puts each day on one line as date, buys/sells/signals/questions and summary, with "-" for a
  // day without a summary.
  const auto summaries = [&](std::string_view symbol, std::string_view asked) {
    std::vector<std::string> out;
    auto list = stream_day_summaries(app(), sym(symbol), day(asked));
    EXPECT_TRUE(list) << list.error().message();
    for (const auto& s : list.value_or(std::vector<StreamDaySummary>{})) {
      out.push_back(s.trade_date.to_string() + " " + std::to_string(s.buys) + "/" + std::to_string(s.sells) +
                    "/" + std::to_string(s.signals) + "/" + std::to_string(s.questions) + " " +
                    s.summary.value_or("-"));
    }
    return out;
  };
  // Nothing is stored yet, and the asked day is still listed, with zero counts.
  EXPECT_EQ(summaries("600000.SH", "2024-01-05"), std::vector<std::string>{"2024-01-05 0/0/0/0 -"});

  // 01-02: fills, a question and its answer, a defence alert and an invalidated later structure signal.
  add_fill("600000.SH", "2024-01-02", protocol::Side::buy, 200, 1000);
  add_fill("600000.SH", "2024-01-02", protocol::Side::sell, 100, 1010, 30);
  message("600000.SH", "2024-01-02", "user", "2024-01-02T10:01:00");
  // The answer is stored like the question but must not be counted: the day's last number stays 1.
  message("600000.SH", "2024-01-02", "assistant", "2024-01-02T10:02:00");
  // Counts as a signal next to the structure signal below, and supplies the day's summary once
  // that later signal is invalidated.
  append("600000.SH", "2024-01-02", "2024-01-02T10:30:00",
         DefenseEvent{Period::min5, {"d", DefenseAlertKind::stop_broken, at("2024-01-02T10:30:00"), 990, 985}, "止损"});
  append("600000.SH", "2024-01-02", "2024-01-02T11:00:00", structure("s", "2024-01-02T11:00:00", "三买"));
  // Stamped before the signal it ends: the day rule ignores times.
  append("600000.SH", "2024-01-02", "2024-01-02T09:40:00",
         protocol::SignalInvalidation{"s", at("2024-01-02T09:40:00"), "r"});
  // 01-03: every signal invalidated; two entries at the same time decide by id.
  append("600000.SH", "2024-01-03", "2024-01-03T10:00:00", structure("x", "2024-01-03T10:00:00", "x"));
  // An invalidated signal still counts, so this day has 1 signal, but no summary is left to show.
  append("600000.SH", "2024-01-03", "2024-01-03T10:05:00",
         protocol::SignalInvalidation{"x", at("2024-01-03T10:05:00"), "r"});
  // 01-04: equal times, the later id wins.
  append("600000.SH", "2024-01-04", "2024-01-04T10:00:00", structure("p", "2024-01-04T10:00:00", "first"));
  append("600000.SH", "2024-01-04", "2024-01-04T10:00:00", structure("q", "2024-01-04T10:00:00", "second"));
  // After the asked day, and another symbol's invalidation of the same key: neither counts.
  append("600000.SH", "2024-01-09", "2024-01-09T10:00:00", structure("z", "2024-01-09T10:00:00", "later"));
  append("000001.SZ", "2024-01-04", "2024-01-04T10:30:00",
         protocol::SignalInvalidation{"q", at("2024-01-04T10:30:00"), "r"});

  // On 01-02 the signals are the alert and the invalidated structure signal, hence 2, and the
  // summary falls back to 止损. 01-04 keeps "second" because the invalidation of "q" belongs to
  // another symbol. Days without entries between 01-04 and the asked day are not listed, nor is
  // 01-09.
  EXPECT_EQ(summaries("600000.SH", "2024-01-08"),
            (std::vector<std::string>{"2024-01-02 1/1/2/1 止损", "2024-01-03 0/0/1/0 -", "2024-01-04 0/0/2/0 second",
                                      "2024-01-08 0/0/0/0 -"}));
  // An asked day that has entries is listed once, without an extra empty line, and 01-04 is now
  // cut off.
  EXPECT_EQ(summaries("600000.SH", "2024-01-03"),
            (std::vector<std::string>{"2024-01-02 1/1/2/1 止损", "2024-01-03 0/0/1/0 -"}));
}

}  // namespace
}  // namespace strovant::store
