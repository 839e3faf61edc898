#include "store/rows.hpp"

#include <gtest/gtest.h>

#include "store/database.hpp"
#include "store_testing.hpp"

namespace strovant::store {
namespace {

using protocol::Symbol;
using testing::exec;

Symbol sym(std::string_view text) {
  return *protocol::parse_symbol(text);
}

template <typename Decode>
auto decode(const std::string& select, Decode&& decoder) {
  auto conn = Connection::open(":memory:");
  EXPECT_TRUE(conn);
  return conn->query_one(select, decoder);
}

TEST(RowsTest, SummaryUniverseAndHistoryRowsDecodeOrNameTheColumn) {
  auto summary = decode("SELECT '2024-01-02', 1, 0, 3, 2, NULL", day_summary_row);
  ASSERT_TRUE(summary);
  EXPECT_EQ(*summary, (StreamDaySummary{*base::Date::parse("2024-01-02"), 1, 0, 3, 2, std::nullopt}));
  EXPECT_EQ(decode("SELECT '2024-01-02', 1, -1, 3, 2, 'x'", day_summary_row).error().message(),
            "Integer -1 out of range at index 2");

  auto universe = decode(
      "SELECT '159915.SZ', '创业板ETF', 1000, 2150, 2100, 500000, NULL, '2024-01-02T15:00:03'", universe_row);
  ASSERT_TRUE(universe);
  EXPECT_EQ(universe->symbol, sym("159915.SZ"));
  EXPECT_EQ(universe->price_scale, 1000u);
  EXPECT_EQ(universe->float_market_value_cents, std::nullopt);
  EXPECT_EQ(universe->exchange_at.to_iso(), "2024-01-02T15:00:03");
  EXPECT_EQ(
      decode("SELECT '159915', 'x', 1000, 1, 1, 1, 1, '2024-01-02T15:00:03'", universe_row).error().message(),
      "Conversion error from type Text at index: 0, invalid symbol: 159915");
  EXPECT_EQ(decode("SELECT '159915.SZ', 'x', 1000, 1, 1, 1, 1.5, '2024-01-02T15:00:03'", universe_row)
                .error()
                .column(),
            6);

  auto history = decode("SELECT '600000.SH', '2024-01-02T10:00:00.250'", search_history_row);
  ASSERT_TRUE(history);
  EXPECT_EQ(history->viewed_at.to_iso(), "2024-01-02T10:00:00.250");
  EXPECT_EQ(decode("SELECT NULL", symbol_row).error().kind(), SqliteError::Kind::InvalidColumnType);
}

TEST(RowsTest, StreamEventsReadTheirLinkOrTheirDocument) {
  struct Case {
    const char* columns;  // fill_id, message_id, event_json
    const char* shown;
  };
  const Case cases[] = {
      {"7, NULL, 'not json'", "fill 7"},  // the document is not read
      {"NULL, 9, NULL", "chat 9"},
      {"NULL, NULL, '{\"kind\":\"structure\",\"period\":\"1d\"}'",
       "structure {\"kind\":\"structure\",\"period\":\"1d\"}"},
      {"NULL, NULL, '{\"summary\":\"x\",\"kind\":\"invalidation\"}' || char(10)",
       "invalidation {\"summary\":\"x\",\"kind\":\"invalidation\"}\n"},
      {"NULL, NULL, '{\"kind\":\"defense\"} {}'",
       "error: Conversion error from type Text at index: 4, trailing characters at line 1 column 20"},
      {"NULL, NULL, '{\"kind\":\"Structure\"}'",
       "error: Conversion error from type Text at index: 4, unknown variant `Structure`, expected one of "
       "`structure`, "
       "`defense`, `invalidation` at line 1 column 19"},
      {"NULL, NULL, '{\"period\":\"1d\"}'",
       "error: Conversion error from type Text at index: 4, missing field `kind` at line 1 column 15"},
      {"NULL, NULL, '{\"kind\":'",
       "error: Conversion error from type Text at index: 4, EOF while parsing a value at line 1 column 8"},
      {"NULL, NULL, NULL", "error: Invalid column type Null at index: 4, name: NULL"},
  };
  for (const auto& c : cases) {
    auto row = decode(std::string("SELECT 3, '2024-01-02T10:00:00', ") + c.columns, stream_event_row);
    std::string shown;
    if (!row) {
      shown = "error: " + row.error().message();
    } else if (auto* fill = std::get_if<FillEventRef>(&row->event)) {
      shown = "fill " + std::to_string(fill->fill_id);
    } else if (auto* chat = std::get_if<ChatEventRef>(&row->event)) {
      shown = "chat " + std::to_string(chat->message_id);
    } else {
      const auto& doc = std::get<StoredStreamEvent>(row->event);
      shown = std::string(base::wire_text(doc.kind)) + " " + doc.json;
    }
    EXPECT_EQ(shown, c.shown) << c.columns;
  }

  auto none = decode("SELECT NULL", [](const Row& r) { return json_document_from_sql(r, 0); });
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  auto some =
      decode("SELECT ' [1, {\"a\": null}] '", [](const Row& r) { return json_document_from_sql(r, 0); });
  ASSERT_TRUE(some && *some);
  EXPECT_EQ((*some)->text, " [1, {\"a\": null}] ");
  EXPECT_FALSE(decode("SELECT '[1,]'", [](const Row& r) { return json_document_from_sql(r, 0); }));
}

// A query's rows through the store's iteration: a bad row anywhere fails the whole read.
TEST(RowsTest, OneBadRowFailsTheWholeRead) {
  testing::TempDir dir;
  auto conn = open_app_db(dir / "app.sqlite");
  ASSERT_TRUE(conn);
  exec(*conn,
       "INSERT INTO search_history VALUES ('600000.SH', '2024-01-02T10:00:00'), ('000001.SZ', "
       "'2024-01-03T10:00:00')");
  const char* newest_first = "SELECT symbol, viewed_at FROM search_history ORDER BY viewed_at DESC, symbol";
  auto rows = conn->query_all(newest_first, search_history_row);
  ASSERT_TRUE(rows);
  EXPECT_EQ(rows->size(), 2u);
  EXPECT_EQ(rows->front().symbol, sym("000001.SZ"));

  exec(*conn, "INSERT INTO search_history VALUES ('600000.SZ', '2024-01-01T10:00:00')");
  auto bad = conn->query_all(newest_first, search_history_row);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "Conversion error from type Text at index: 0, invalid symbol: 600000");
}

TEST(RowsTest, KeepWatchedDynamicsPairsEachWatchedSymbolOnceInRowOrder) {
  struct Dynamic {
    Symbol symbol;
    int id;
  };
  const std::vector<Dynamic> rows = {
      {sym("600036.SH"), 1}, {sym("000001.SZ"), 2}, {sym("600000.SH"), 3}, {sym("600036.SH"), 4}};
  std::map<Symbol, std::string> entries = {
      {sym("600000.SH"), "held"}, {sym("600036.SH"), "watched"}, {sym("510300.SH"), "unused"}};
  auto kept = keep_watched_dynamics(rows, entries);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].first.id, 1);
  EXPECT_EQ(kept[0].second, "watched");
  EXPECT_EQ(kept[1].first.id, 3);
  EXPECT_EQ(kept[1].second, "held");
}

}  // namespace
}  // namespace strovant::store
