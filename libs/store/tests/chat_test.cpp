/*
 * Checks how chat turns are stored, read back and linked to fills, and how the JSON documents kept
 * with messages are written and read. Turns go in through the fixture's append and come out
 * through load, while direct SQL looks at the threads, messages and stream entries behind them. A
 * symbol selects a stock conversation, and no symbol selects the account conversation, which
 * produces no stream entries. The last two tests need no database: they cover the chat context's
 * reading rules, the stop basis writer and the column name probe.
 */
#include "store/chat.hpp"

#include <gtest/gtest.h>

#include "base/json_read.hpp"
#include "base/json_write.hpp"
#include "ledger_db.hpp"
#include "store/monitor_plans.hpp"

namespace strovant::store {
namespace {

using protocol::PositionActionDraft;
using protocol::PositionActionKind;
using testing::at;
using testing::day;
using testing::exec;
using testing::integer;
using testing::sym;
using testing::texts;
using Texts = std::vector<std::string>;

// A user message whose wire text differs from its displayed text, so that swapping the two columns
// would be noticed. It carries a context but no action.
NewChatMessage question(std::string_view text, std::string_view created) {
  return NewChatMessage{.role = ChatMessageRole::user,
                        .display_content = std::string(text),
                        .wire_content = "wire:" + std::string(text),
                        .fact_signature = "5m/42/-",
                        .created_at = at(created),
                        .context = ChatContext{42, std::nullopt}};
}

// A finished assistant message, with an action card if one is given. It has no context, so that
// column stays NULL.
NewChatMessage answer(std::string_view text, std::string_view created,
                      std::optional<PositionActionDraft> action = std::nullopt) {
  return NewChatMessage{.role = ChatMessageRole::assistant,
                        .display_content = std::string(text),
                        .wire_content = std::string(text),
                        .thinking_ms = 900,
                        .position_action = std::move(action),
                        .created_at = at(created),
                        .finish = protocol::ChatFinish::completed};
}

// append and load unwrap the store's results: an error is recorded as a test failure and an empty
// list returned, so the caller goes on. A missing symbol means the account conversation.
class ChatTest : public testing::LedgerDbTest {
 protected:
  std::vector<ChatMessageRow> append(const std::optional<protocol::Symbol>& symbol, std::string_view date,
                                     const std::vector<NewChatMessage>& messages) {
    auto rows = append_chat_messages(app(), symbol, day(date), messages);
    EXPECT_TRUE(rows) << rows.error().message();
    return rows.value_or(std::vector<ChatMessageRow>{});
  }
  std::vector<ChatMessageRow> load(const std::optional<protocol::Symbol>& symbol, std::string_view date) {
    auto rows = load_chat_messages(app(), symbol, day(date));
    EXPECT_TRUE(rows) << rows.error().message();
    return rows.value_or(std::vector<ChatMessageRow>{});
  }
};

// Two turns on the same symbol and day must land in one thread, and what append returns must equal
// what a later load reads.
TEST_F(ChatTest, TurnsShareTheirThreadAndEachStockMessageGetsOneStreamEntry) {
  const auto s = sym("600000.SH");
  // The stop is left out so that the stored document shows an explicit null for it.
  const PositionActionDraft action{s, PositionActionKind::open, 300, 1025, std::nullopt};
  const auto first = append(s, "2024-01-02", {question("能买吗", "2024-01-02T10:00:00"),
                                              answer("可以", "2024-01-02T10:00:03.250", action)});
  // These times need six and nine fractional digits. Together with the whole second and the .250
  // of the first turn they cover 0, 3, 6 and 9 digits in the stored text.
  const auto second = append(s, "2024-01-02", {question("止损？", "2024-01-02T10:05:00.000250"),
                                               answer("980", "2024-01-02T10:05:01.000000001")});
  ASSERT_EQ(first.size(), 2u);
  ASSERT_EQ(second.size(), 2u);
  EXPECT_EQ(integer(app(), "SELECT COUNT(*) FROM chat_threads"), 1);
  EXPECT_LT(first[1].id, second[0].id);
  EXPECT_EQ(first[0].thread_id, second[1].thread_id);

  // What append returned is what a load reads back.
  std::vector<ChatMessageRow> appended = first;
  // Joined in the order of the turns, because load has to return the messages in the order they
  // were appended.
  appended.insert(appended.end(), second.begin(), second.end());
  EXPECT_EQ(load(s, "2024-01-02"), appended);
  EXPECT_EQ(appended[1].position_action, action);
  EXPECT_EQ(appended[0].context, (ChatContext{42, std::nullopt}));

  // One chat entry per message, at the message's time, on the thread's day; the time texts are canonical.
  EXPECT_EQ(texts(app(), "SELECT e.symbol || ' ' || e.trade_date || ' ' || e.occurred_at || ' ' || m.created_at FROM "
                         "daily_stream_events e JOIN chat_messages m ON m.id = e.message_id ORDER BY e.id"),
            (Texts{"600000.SH 2024-01-02 2024-01-02T10:00:00 2024-01-02T10:00:00",
                   "600000.SH 2024-01-02 2024-01-02T10:00:03.250 2024-01-02T10:00:03.250",
                   "600000.SH 2024-01-02 2024-01-02T10:05:00.000250 2024-01-02T10:05:00.000250",
                   "600000.SH 2024-01-02 2024-01-02T10:05:01.000000001 2024-01-02T10:05:01.000000001"}));
  // A chat entry is identified by its message alone: it has neither a document of its own nor a
  // fill.
  EXPECT_EQ(integer(app(), "SELECT COUNT(*) FROM daily_stream_events WHERE event_json IS NULL AND fill_id IS NULL"),
            4);

  // Stored documents are compact with every key present.
  EXPECT_EQ(texts(app(), "SELECT COALESCE(position_action_json, '-') || ' ' || COALESCE(context_json, '-') FROM "
                         "chat_messages ORDER BY id LIMIT 2"),
            (Texts{"- {\"event_cursor\":42,\"holding\":null}",
                   "{\"symbol\":{\"exchange\":\"SH\",\"code\":\"600000\"},\"action\":\"open\",\"shares\":300,"
                   "\"price_scaled\":1025,\"stop_price_scaled\":null} -"}));

  // Messages are never changed once written.
  for (const char* sql : {"UPDATE chat_messages SET display_content = 'x'", "DELETE FROM chat_messages"}) {
    // The table holds four messages at this point. SQLite triggers fire per row, so on an empty
    // table neither statement would be refused.
    auto refused = app().execute(sql);
    ASSERT_FALSE(refused) << sql;
    EXPECT_EQ(refused.error().message(), "chat_messages is append-only");
  }
}

TEST_F(ChatTest, TheAccountConversationHasItsOwnThreadAndNoStreamEntries) {
  const auto account = append(std::nullopt, "2024-01-02", {question("本月如何", "2024-01-02T20:00:00")});
  append(sym("600000.SH"), "2024-01-02", {question("个股", "2024-01-02T20:01:00")});
  EXPECT_EQ(load(std::nullopt, "2024-01-02"), account);
  EXPECT_EQ(load(sym("600000.SH"), "2024-01-02").size(), 1u);
  EXPECT_TRUE(load(std::nullopt, "2024-01-03").empty());
  // The account thread is stored with an empty symbol, not NULL: joining NULL to the brackets
  // would give NULL instead of "[]".
  EXPECT_EQ(texts(app(), "SELECT '[' || symbol || ']' FROM chat_threads ORDER BY id"), (Texts{"[]", "[600000.SH]"}));
  // Two messages have been stored, but just the stock one has a stream entry.
  EXPECT_EQ(integer(app(), "SELECT COUNT(*) FROM daily_stream_events"), 1);

  // An empty turn still creates its thread, and nothing else.
  EXPECT_TRUE(append(sym("000001.SZ"), "2024-01-02", {}).empty());
  // The account, 600000.SH and the empty 000001.SZ turn make three threads, while the message
  // count stays at 2.
  EXPECT_EQ(integer(app(), "SELECT COUNT(*) FROM chat_threads"), 3);
  EXPECT_EQ(integer(app(), "SELECT COUNT(*) FROM chat_messages"), 2);
}

// Thread, messages and stream entries of a turn are written as one unit. The refusal comes at the
// second message, when the thread and the first message already exist and have to be undone.
TEST_F(ChatTest, AFailedAppendLeavesNothingBehindNotEvenTheThread) {
  NewChatMessage refused = answer("坏", "2024-01-02T10:00:01");
  refused.thinking_ms = -1;  // the table's CHECK refuses it after the first message was written
  auto rows = append_chat_messages(app(), sym("600000.SH"), day("2024-01-02"),
                                   std::vector{question("q", "2024-01-02T10:00:00"), refused});
  ASSERT_FALSE(rows);
  // A transaction left open would hide the problem, since the counts below are read on the same
  // connection.
  EXPECT_FALSE(app().in_transaction());
  for (const char* table : {"chat_threads", "chat_messages", "daily_stream_events"}) {
    EXPECT_EQ(integer(app(), std::string("SELECT COUNT(*) FROM ") + table), 0) << table;
  }
}

// A fill may be booked against a message when the message is an assistant's, carries an action
// card and belongs to a thread of the fill's symbol. The cases break one of these conditions at a
// time.
TEST_F(ChatTest, BookingChecksFollowTheLinkedFillAndTheMessage) {
  const auto s = sym("600000.SH");
  const PositionActionDraft action{s, PositionActionKind::open, 100, 1000, 950};
  const auto stock = append(s, "2024-01-02", {question("q", "2024-01-02T10:00:00"), answer("a", "2024-01-02T10:00:01"),
                                              answer("card", "2024-01-02T10:00:02", action)});
  // The same card as in the stock thread, so the thread's missing symbol is what makes the match
  // fail.
  const auto account = append(std::nullopt, "2024-01-02", {answer("card", "2024-01-02T20:00:00", action)});
  const int64_t card = stock[2].id;

  struct Case {
    int64_t message_id;
    std::string_view symbol;
    bool matches;
  };
  const Case cases[] = {
      {card, "600000.SH", true},
      {card, "000001.SZ", false},    // another symbol's fill
      {stock[0].id, "600000.SH", false},  // a user message
      {stock[1].id, "600000.SH", false},  // an assistant message without a card
      {account[0].id, "600000.SH", false},  // the account thread matches no symbol
      {account[0].id, "000001.SZ", false},
  };
  for (const Case& c : cases) {
    auto matches = position_action_message_matches(app(), c.message_id, c.symbol);
    ASSERT_TRUE(matches) << matches.error().message();
    EXPECT_EQ(*matches, c.matches) << c.message_id << " " << c.symbol;
  }
  // An unknown message is an error with the NoRows kind, not a plain false, so callers can tell it
  // from a message that does not match.
  auto missing = position_action_message_matches(app(), 9999, "600000.SH");
  ASSERT_FALSE(missing);
  ASSERT_TRUE(missing.error().get_if<SqliteError>());
  EXPECT_EQ(missing.error().get_if<SqliteError>()->kind(), SqliteError::Kind::NoRows);

  EXPECT_FALSE(position_action_booked(app(), card).value());
  const int64_t fill = add_fill("600000.SH", "2024-01-02", Side::buy, 100, 1000);
  // The link row is written by hand, because the checks below depend on the table's content and
  // not on how a booking is made.
  exec(app(), "INSERT INTO position_action_fills (message_id, fill_id) VALUES (" + std::to_string(card) + ", " +
                  std::to_string(fill) + ")");
  EXPECT_TRUE(position_action_booked(app(), card).value());
  // Index 2 is the card, the third message of the turn. Its fill is looked up at load time, so it
  // appears although the message itself cannot be changed.
  EXPECT_EQ(load(s, "2024-01-02")[2].booked_fill, (BookedFill{fill, Side::buy, 100, 1000}));

  // Deleting the fill takes the link with it.
  exec(app(), "DELETE FROM daily_stream_events WHERE fill_id IS NOT NULL; DELETE FROM fills");
  // No statement above deletes from position_action_fills, so a false here shows that the link row
  // went with its fill.
  EXPECT_FALSE(position_action_booked(app(), card).value());
  EXPECT_FALSE(load(s, "2024-01-02")[2].booked_fill);
}

// Writing is strict and reading is lenient: the writer puts out each key, with null for an absent
// value, while the reader also accepts documents that leave optional keys out.
TEST(ChatDocuments, ContextsReadByTheirRecordRules) {
  const protocol::HoldingDetailRow held{sym("600000.SH"), 300, 200, 1010, 1050, std::nullopt, 980,
                                        protocol::StopBasis::manual, std::nullopt, -500, 1200, 39};
  EXPECT_EQ(base::to_json(ChatContext{7, held}),
            "{\"event_cursor\":7,\"holding\":{\"symbol\":{\"exchange\":\"SH\",\"code\":\"600000\"},\"total_shares\":"
            "300,\"avail_shares\":200,\"average_buy_price_scaled\":1010,\"last_price_scaled\":1050,\"weight_bps\":"
            "null,\"stop_price_scaled\":980,\"stop_basis\":\"manual\",\"stop_distance_bps\":null,\"daily_pnl_"
            "cents\":-500,\"floating_pnl_cents\":1200,\"floating_pnl_bps\":39}}");

  // Holds just the required keys, with code before exchange to show that key order is free. A
  // negative average price is accepted.
  const std::string minimal_holding =
      R"({"symbol":{"code":"600000","exchange":"SH"},"total_shares":1,"avail_shares":0,"average_buy_price_scaled":-5})";
  struct Case {
    std::string text;
    std::optional<ChatContext> read;
    // Part of the expected error text; left empty for documents that must be read.
    std::string_view failure = {};
  };
  // The accepted documents show that an absent holding equals null and that unknown keys are
  // skipped. Refused are a missing or repeated event_cursor, a cursor written as 3.0, a code that
  // is not a valid symbol, and an exchange in lower case.
  const Case cases[] = {
      {R"({"event_cursor":3})", ChatContext{3, std::nullopt}},
      {R"( {"later":{"x":[1,2]},"event_cursor":3,"holding":null} )", ChatContext{3, std::nullopt}},
      {R"({"event_cursor":3,"holding":)" + minimal_holding + "}",
       ChatContext{3, protocol::HoldingDetailRow{.symbol = sym("600000.SH"), .total_shares = 1,
                                                 .avail_shares = 0, .average_buy_price_scaled = -5}}},
      {R"({"holding":null})", std::nullopt, "missing field `event_cursor`"},
      {"null", std::nullopt, "invalid type: null, expected struct ChatContext"},
      {R"({"event_cursor":3,"event_cursor":4})", std::nullopt, "duplicate field `event_cursor`"},
      {R"({"event_cursor":3.0})", std::nullopt, "invalid type"},
      {R"({"event_cursor":1,"holding":{"symbol":{"exchange":"SH","code":"999999"},"total_shares":1,)"
       R"("avail_shares":0,"average_buy_price_scaled":1}})",
       std::nullopt, "invalid symbol: 999999"},
      {R"({"event_cursor":1,"holding":{"symbol":{"exchange":"sh","code":"600000"},"total_shares":1,)"
       R"("avail_shares":0,"average_buy_price_scaled":1}})",
       std::nullopt, "unknown variant `sh`"},
  };
  for (const Case& c : cases) {
    auto read = base::read_json_text<ChatContext>(c.text);
    if (c.read) {
      ASSERT_TRUE(read) << c.text << ": " << read.error().to_string();
      EXPECT_EQ(*read, *c.read);
    } else {
      ASSERT_FALSE(read) << c.text;
      // Searched for as a part of the message, so that the error may carry further detail around
      // it.
      EXPECT_NE(read.error().to_string().find(c.failure), std::string::npos) << read.error().to_string();
    }
  }

  // Both optionals are spelled out so that the two pairs have the same type, which a braced list
  // in a for loop requires.
  for (const auto& [basis, written] : {std::pair{std::optional(protocol::StopBasis::centre_zg),
                                                 "{\"a\":1,\"stop_basis\":\"centre_zg\"}"},
                                       std::pair{std::optional<protocol::StopBasis>(), "{\"a\":1,\"stop_basis\":null}"}}) {
    std::string out;
    base::JsonWriter w(out);
    w.begin_object().field("a", int64_t{1});
    // Writes the key as well as the value into an object that is already open, so it has to stand
    // between begin_object and end_object. Without a basis it writes null instead of leaving the
    // key out.
    stop_basis_json(w, basis);
    w.end_object();
    EXPECT_EQ(out, written);
  }
}

TEST(ChatColumnProbe, MatchesTheExactNameOnly) {
  using Names = std::vector<std::string>;
  EXPECT_TRUE(has_entry_watch_json_column(Names{"id", "entry_watch_json", "context_json"}));
  // Neither a difference in case nor a trailing space is forgiven.
  EXPECT_FALSE(has_entry_watch_json_column(Names{"id", "Entry_Watch_Json", "entry_watch_json "}));
  EXPECT_FALSE(has_entry_watch_json_column(Names{}));
}

}  // namespace
}  // namespace strovant::store
