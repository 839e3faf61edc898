/*
 * Checks the text codecs for dates, timestamps, symbols, periods and enums through a real SQLite
 * connection. One test feeds hand-written SQL literals to a reader chosen by name and compares
 * what comes back, a value or a full error message, as text. The other writes values with the
 * `*_to_sql` functions, reads them back ordered by the timestamp text and compares them with the
 * numerically sorted input. Each test opens its own in-memory database, so neither depends on the
 * other having run.
 */
#include "store/codec.hpp"

#include <gtest/gtest.h>

#include "store_testing.hpp"

namespace strovant::store {
namespace {

using protocol::Period;

// Reads `value` (an SQL expression, selected AS c) with the named reader and shows the result as text:
// the value read, or the error's message.
std::string read_column(Connection& conn, const std::string& value, const std::string& reader) {
  // An error returned by the callback comes out as the error of `query_one`, so a failed query and
  // a refused value both end in the "error: " branch at the bottom. The alias is part of the
  // expected output: wrong-type messages end in "name: c".
  auto shown = conn.query_one("SELECT " + value + " AS c", [&](const Row& row) -> SqliteResult<std::string> {
    // The readers return different value types, so this generic lambda tests the result in one
    // place, passes an error on untouched and calls `to_text` only when there is a value.
    auto show = [](auto&& r, auto&& to_text) -> SqliteResult<std::string> {
      if (!r) return std::unexpected(r.error());
      return to_text(*r);
    };
    if (reader == "date") return show(date_from_sql(row, 0), [](base::Date d) { return d.to_string(); });
    if (reader == "timestamp")
      return show(timestamp_from_sql(row, 0), [](base::DateTime t) { return t.to_iso(); });
    if (reader == "symbol") return show(symbol_from_sql(row, 0), protocol::symbol_to_string);
    if (reader == "period") {
      // Showing the number makes the table pin the enum's integer values as well: `1w` is 0, `30m`
      // is 2 and `1m` is 4.
      return show(period_from_sql(row, 0), [](Period p) { return std::to_string(static_cast<int>(p)); });
    }
    if (reader == "kind") {
      return show(enum_from_sql<protocol::InstrumentKind>(row, 0),
                  [](auto k) { return std::string(enum_to_sql(k)); });
    }
    // No name is compared here: whatever matched none of the branches above, such as "optional
    // period", lands on this reader. NULL becomes an empty optional, while a non-text value such
    // as 5 is still an error.
    return show(optional_enum_from_sql<Period>(row, 0), [](std::optional<Period> p) {
      return p ? std::string(period_to_sql(*p)) : std::string("none");
    });
  });
  return shown ? *shown : "error: " + shown.error().message();
}

TEST(CodecTest, ReadersAcceptOnlyTheCanonicalTexts) {
  auto conn = Connection::open(":memory:");
  ASSERT_TRUE(conn);
  struct Case {
    const char* value;
    const char* reader;
    const char* shown;
  };
  // 2024 is a leap year and 2023 is not, so 29 February reads in one and fails in the other. A
  // fraction of .25 comes back as .250. A symbol with the wrong suffix is refused like one with
  // none, and both messages name only the digits. Period and kind texts match exactly, with no
  // trimming or case folding.
  const Case cases[] = {
      {"'2024-02-29'", "date", "2024-02-29"},
      {"'2024-02-30'", "date",
       "error: Conversion error from type Text at index: 0, invalid date \"2024-02-30\""},
      {"'2023-02-29'", "date",
       "error: Conversion error from type Text at index: 0, invalid date \"2023-02-29\""},
      {"'2024-01-0x'", "date",
       "error: Conversion error from type Text at index: 0, invalid date \"2024-01-0x\""},
      {"'2024-13-01'", "date",
       "error: Conversion error from type Text at index: 0, invalid date \"2024-13-01\""},
      {"20240102", "date", "error: Invalid column type Integer at index: 0, name: c"},
      {"NULL", "date", "error: Invalid column type Null at index: 0, name: c"},
      {"'2024-01-02T15:00:00'", "timestamp", "2024-01-02T15:00:00"},
      {"'2024-01-02T09:31:00.25'", "timestamp", "2024-01-02T09:31:00.250"},
      {"'2024-01-02T09:31:00.000000001'", "timestamp", "2024-01-02T09:31:00.000000001"},
      {"'2024-01-02 15:00:00'", "timestamp",
       "error: Conversion error from type Text at index: 0, invalid date-time \"2024-01-02 15:00:00\""},
      {"'2024-01-02T15:00'", "timestamp",
       "error: Conversion error from type Text at index: 0, invalid date-time \"2024-01-02T15:00\""},
      {"'2024-01-02T15:00:00Z'", "timestamp",
       "error: Conversion error from type Text at index: 0, invalid date-time \"2024-01-02T15:00:00Z\""},
      {"'600000.SH'", "symbol", "600000.SH"},
      {"'600000'", "symbol", "error: Conversion error from type Text at index: 0, invalid symbol: 600000"},
      {"'600000.SZ'", "symbol", "error: Conversion error from type Text at index: 0, invalid symbol: 600000"},
      {"NULL", "symbol", "error: Invalid column type Null at index: 0, name: c"},
      {"'1w'", "period", "0"},
      {"'30m'", "period", "2"},
      {"'1m'", "period", "4"},
      {"'1D'", "period",
       "error: Conversion error from type Text at index: 0, unknown variant `1D`, expected one of `1w`, "
       "`1d`, "
       "`30m`, `5m`, `1m`"},
      {"' 1d'", "period",
       "error: Conversion error from type Text at index: 0, unknown variant ` 1d`, expected one of `1w`, "
       "`1d`, "
       "`30m`, `5m`, `1m`"},
      {"'ETF'", "kind",
       "error: Conversion error from type Text at index: 0, unknown variant `ETF`, expected one of `stock`, "
       "`etf`, "
       "`index`"},
      {"'etf'", "kind", "etf"},
      {"NULL", "optional period", "none"},
      {"'5m'", "optional period", "5m"},
      {"5", "optional period", "error: Invalid column type Integer at index: 0, name: c"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_column(*conn, c.value, c.reader), c.shown) << c.value << " as " << c.reader;
  }
}

// Whatever a writer produces, its reader reads back the same value through a real STRICT TEXT column, and
// the texts sort chronologically.
TEST(CodecTest, WrittenTextsReadBackAndSortInTimeOrder) {
  auto conn = Connection::open(":memory:");
  ASSERT_TRUE(conn);
  testing::exec(*conn, "CREATE TABLE t (at TEXT NOT NULL, day TEXT NOT NULL, period TEXT NOT NULL) STRICT");
  const auto day = *base::Date::parse("2024-05-06");
  // Nanoseconds since midnight, deliberately unsorted: 34,200 seconds is 09:30:00, and the others
  // add 1 microsecond, 250 milliseconds and 7 nanoseconds to it. The last two are the first and
  // last nanosecond of the day.
  const int64_t nanos[] = {34'200'000'000'000, 34'200'000'001'000, 34'200'250'000'000, 34'200'000'000'007, 0,
                           86'399'999'999'999};
  auto insert = conn->prepare("INSERT INTO t (at, day, period) VALUES (?1, ?2, ?3)");
  ASSERT_TRUE(insert);
  for (size_t i = 0; i < std::size(nanos); ++i) {
    auto at = *base::DateTime::from_nanos_of_day(day, nanos[i]);
    // Six times share five periods, so the index wraps: the row with i = 5 takes period 0 again.
    ASSERT_TRUE(insert->execute(timestamp_to_sql(at), date_to_sql(at.date()),
                                period_to_sql(protocol::kPeriods[i % 5])));
  }
  EXPECT_EQ(timestamp_to_sql(*base::DateTime::from_nanos_of_day(day, nanos[0])), "2024-05-06T09:30:00");
  EXPECT_EQ(timestamp_to_sql(*base::DateTime::from_nanos_of_day(day, nanos[1])),
            "2024-05-06T09:30:00.000001");

  // The order is that of the text, not of a number. It works because a whole second is a prefix of
  // the same second with a fraction, and fractions compare digit by digit from the left:
  // .000000007 sorts before .000001.
  auto back = conn->query_all("SELECT at, day, period FROM t ORDER BY at",
                              [](const Row& row) -> SqliteResult<int64_t> {
                                auto at = timestamp_from_sql(row, 0);
                                if (!at) return std::unexpected(at.error());
                                auto d = date_from_sql(row, 1);
                                if (!d) return std::unexpected(d.error());
                                // `no_rows` only serves as a marker here: a day column that
                                // disagrees with the timestamp's own date makes the whole query
                                // fail, which the assertion below reports.
                                if (*d != at->date()) return std::unexpected(SqliteError::no_rows());
                                auto p = period_from_sql(row, 2);
                                if (!p) return std::unexpected(p.error());
                                return at->nanos_of_day();
                              });
  ASSERT_TRUE(back) << back.error().message();
  std::vector<int64_t> expected(std::begin(nanos), std::end(nanos));
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(*back, expected);

  std::string json;
  period_json(Period::min30, json);
  EXPECT_EQ(json, "\"30m\"");
}

}  // namespace
}  // namespace strovant::store
