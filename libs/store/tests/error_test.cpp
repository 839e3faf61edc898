/*
 * Builds a StoreError for each listed failure, from a payload value or a factory function, and
 * checks its kind together with its two texts: the plain message and the structured debug form.
 * The expected strings are exact, so any change in wording, field order or quoting fails here.
 */
#include "store/error.hpp"

#include <gtest/gtest.h>

namespace strovant::store {
namespace {

TEST(StoreErrorTest, DisplayAndDebugTextsOfEveryVariant) {
  // Both literals parse, so the results are dereferenced unchecked; the symbol and date are shared
  // by the rows that carry them.
  const auto symbol = *protocol::parse_symbol("600000.SH");
  const auto date = *base::Date::parse("2024-01-02");
  struct Case {
    StoreError error;
    StoreError::Kind kind;
    const char* message;
    const char* debug;
  };
  // The unique-constraint code appears as 2067, SQLite's extended code: 19 + 8 * 256. A JSON error
  // shows its line and column in both texts when it has them and leaves them out otherwise. The
  // number 2 given to the I/O error appears in neither text. Quotes and newlines stay raw in the
  // message but are escaped in the debug form, as the `say "hi"` row shows.
  const Case cases[] = {
      {SqliteError::failure(SQLITE_CONSTRAINT_UNIQUE, std::string("UNIQUE constraint failed: fills.id")),
       StoreError::Kind::Sqlite, "UNIQUE constraint failed: fills.id",
       R"(Sqlite(SqliteFailure { code: 2067, message: "UNIQUE constraint failed: fills.id" }))"},
      {IoError{"No such file or directory", 2}, StoreError::Kind::Io, "No such file or directory",
       R"(Io("No such file or directory"))"},
      {base::JsonError{"trailing characters", 1, 12}, StoreError::Kind::Json,
       "trailing characters at line 1 column 12",
       R"(Json(Error("trailing characters", line: 1, column: 12)))"},
      {base::JsonError{"missing field `kind`"}, StoreError::Kind::Json, "missing field `kind`",
       R"(Json("missing field `kind`"))"},
      {protocol::ProtocolError::invalid_symbol("60000"), StoreError::Kind::Protocol, "invalid symbol: 60000",
       R"(Protocol(InvalidSymbol("60000")))"},
      {protocol::ProtocolError::invalid_decimal("1.2.3"), StoreError::Kind::Protocol,
       "invalid decimal price or amount: 1.2.3", R"(Protocol(InvalidDecimal("1.2.3")))"},
      {StoreError::invalid_input("目标价必须高于止损防守位"), StoreError::Kind::InvalidInput,
       "目标价必须高于止损防守位", R"(InvalidInput("目标价必须高于止损防守位"))"},
      {InvalidInput{"say \"hi\"\n"}, StoreError::Kind::InvalidInput, "say \"hi\"\n",
       R"(InvalidInput("say \"hi\"\n"))"},
      {FillNotFound{5}, StoreError::Kind::FillNotFound, "fill 5 does not exist", "FillNotFound(5)"},
      {SellLimit{symbol, date, 300, 100}, StoreError::Kind::SellLimit,
       "600000.SH 2024-01-02: T+1 sell of 300 shares exceeds 100 available",
       R"(SellLimit { symbol: Symbol { exchange: SH, code: "600000" }, trade_date: 2024-01-02, requested_shares: 300, available_shares: 100 })"},
      {MissingMark{symbol, date}, StoreError::Kind::MissingMark,
       "600000.SH: missing a usable market price through 2024-01-02",
       R"(MissingMark { symbol: Symbol { exchange: SH, code: "600000" }, trade_date: 2024-01-02 })"},
      {MissingTradingDay{symbol, date}, StoreError::Kind::MissingTradingDay,
       "600000.SH: fill date 2024-01-02 is missing from the trading calendar",
       R"(MissingTradingDay { symbol: Symbol { exchange: SH, code: "600000" }, trade_date: 2024-01-02 })"},
      {StoreError::overflow(), StoreError::Kind::Overflow,
       "amount or quantity exceeds the supported integer range", "Overflow"},
      {StoreError::invalid_backup("wrong application ID"), StoreError::Kind::InvalidBackup,
       "invalid app backup: wrong application ID", R"(InvalidBackup("wrong application ID"))"},
  };
  for (const auto& c : cases) {
    // The message is printed on failure to tell which row of the table broke.
    EXPECT_EQ(c.error.kind(), c.kind) << c.message;
    EXPECT_EQ(c.error.message(), c.message);
    // Formatting through fmt must give the plain message, not the debug form.
    EXPECT_EQ(fmt::format("{}", c.error), c.message);
    EXPECT_EQ(c.error.debug(), c.debug);
  }
}

}  // namespace
}  // namespace strovant::store
