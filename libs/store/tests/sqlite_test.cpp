#include "store/sqlite.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "store/error.hpp"
#include "store_testing.hpp"

namespace strovant::store {
namespace {

using testing::exec;
using testing::integer;
using testing::TempDir;
using testing::texts;

Connection open_file(const std::filesystem::path& path) {
  auto conn = Connection::open(path.string());
  EXPECT_TRUE(conn) << conn.error().message();
  return std::move(*conn);
}

// Each column kind against each storage class: the reader either converts or names what was wrong.
TEST(SqliteRowTest, ColumnKindsConvertOnlyWhatTheyAccept) {
  auto conn = Connection::open(":memory:");
  ASSERT_TRUE(conn);
  using Kind = SqliteError::Kind;
  struct Case {
    const char* value;  // an SQL expression, selected AS v
    const char* reader;
    std::optional<Kind> error;  // none: the read succeeds
    const char* shown;          // the value read, or the error's message
  };
  const Case cases[] = {
      {"42", "integer", {}, "42"},
      {"NULL", "integer", Kind::InvalidColumnType, "Invalid column type Null at index: 0, name: v"},
      {"'42'", "integer", Kind::InvalidColumnType, "Invalid column type Text at index: 0, name: v"},
      {"4.0", "integer", Kind::InvalidColumnType, "Invalid column type Real at index: 0, name: v"},
      {"0", "count", {}, "0"},
      {"-3", "count", Kind::OutOfRange, "Integer -3 out of range at index 0"},
      {"NULL", "optional_integer", {}, "none"},
      {"-7", "optional_integer", {}, "-7"},
      {"'x'", "optional_integer", Kind::InvalidColumnType, "Invalid column type Text at index: 0, name: v"},
      {"2", "flag", {}, "true"},
      {"0", "flag", {}, "false"},
      {"1", "real", {}, "1.000000"},  // an integer is widened
      {"0.25", "real", {}, "0.250000"},
      {"'0.25'", "real", Kind::InvalidColumnType, "Invalid column type Text at index: 0, name: v"},
      {"'上证'", "text", {}, "上证"},
      {"x'41'", "text", Kind::InvalidColumnType, "Invalid column type Blob at index: 0, name: v"},
      {"CAST(x'41FF' AS TEXT)", "text", Kind::Conversion,
       "Conversion error from type Text at index: 0, invalid utf-8 sequence at byte 1"},
      {"CAST(x'EDA080' AS TEXT)", "text", Kind::Conversion,  // a UTF-16 surrogate is not UTF-8
       "Conversion error from type Text at index: 0, invalid utf-8 sequence at byte 0"},
      {"NULL", "optional_text", {}, "none"},
      {"7", "optional_text", Kind::InvalidColumnType, "Invalid column type Integer at index: 0, name: v"},
  };
  for (const auto& c : cases) {
    const std::string sql = std::string("SELECT ") + c.value + " AS v";
    auto read = conn->query_one(sql, [&](const Row& row) -> SqliteResult<std::string> {
      const std::string reader = c.reader;
      auto show = [](const auto& r) -> SqliteResult<std::string> {
        if (!r) return std::unexpected(r.error());
        using V = std::decay_t<decltype(*r)>;
        if constexpr (std::is_same_v<V, std::optional<int64_t>>) {
          return *r ? std::to_string(**r) : "none";
        } else if constexpr (std::is_same_v<V, std::optional<std::string>>) {
          return *r ? **r : "none";
        } else if constexpr (std::is_same_v<V, bool>) {
          return *r ? "true" : "false";
        } else if constexpr (std::is_same_v<V, std::string>) {
          return *r;
        } else {
          return std::to_string(*r);
        }
      };
      if (reader == "integer") return show(row.integer(0));
      if (reader == "count") return show(row.count(0));
      if (reader == "optional_integer") return show(row.optional_integer(0));
      if (reader == "flag") return show(row.flag(0));
      if (reader == "real") return show(row.real(0));
      if (reader == "text") return show(row.text(0));
      return show(row.optional_text(0));
    });
    if (c.error) {
      ASSERT_FALSE(read) << sql << " " << c.reader;
      EXPECT_EQ(read.error().kind(), *c.error) << sql << " " << c.reader;
      EXPECT_EQ(read.error().message(), c.shown) << sql << " " << c.reader;
      EXPECT_EQ(read.error().column(), 0);
    } else {
      ASSERT_TRUE(read) << sql << " " << c.reader << ": " << read.error().message();
      EXPECT_EQ(*read, c.shown) << sql << " " << c.reader;
    }
  }
}

TEST(SqliteRowTest, IndexBeyondTheRowAndMissingRowsAreErrors) {
  auto conn = Connection::open(":memory:");
  ASSERT_TRUE(conn);
  auto beyond = conn->query_one("SELECT 1, 2", [](const Row& row) { return row.optional_integer(2); });
  ASSERT_FALSE(beyond);
  EXPECT_EQ(beyond.error().kind(), SqliteError::Kind::InvalidColumnIndex);
  EXPECT_EQ(beyond.error().message(), "Invalid column index: 2");

  auto none = conn->query_one("SELECT 1 WHERE 0", [](const Row& row) { return row.integer(0); });
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind(), SqliteError::Kind::NoRows);
  auto optional = conn->query_optional("SELECT 1 WHERE 0", [](const Row& row) { return row.integer(0); });
  ASSERT_TRUE(optional);
  EXPECT_FALSE(*optional);
}

TEST(SqliteStatementTest, PrepareTakesExactlyOneStatement) {
  auto conn = Connection::open(":memory:");
  ASSERT_TRUE(conn);
  EXPECT_TRUE(conn->prepare("SELECT 1;  -- trailing comment\n"));
  // A second statement after the first would otherwise be dropped silently (or smuggled in).
  auto two = conn->prepare("SELECT 1; DROP TABLE x");
  ASSERT_FALSE(two);
  EXPECT_EQ(two.error().primary_code(), SQLITE_MISUSE);
  EXPECT_FALSE(conn->prepare("   "));
  auto bad = conn->prepare("SELEC 1");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "near \"SELEC\": syntax error");
}

TEST(SqliteStatementTest, BoundTextIsDataNeverSql) {
  auto conn = Connection::open(":memory:");
  ASSERT_TRUE(conn);
  exec(*conn, "CREATE TABLE t (name TEXT NOT NULL, n INTEGER, r REAL) STRICT");
  auto insert = conn->prepare("INSERT INTO t (name, n, r) VALUES (?1, ?2, ?3)");
  ASSERT_TRUE(insert);
  const std::string hostile = "x'); DROP TABLE t; --";
  ASSERT_EQ(insert->execute(hostile, std::optional<int64_t>(), 0.5).value_or(-1), 1);
  ASSERT_EQ(insert->execute(std::string("a\0b", 3), int64_t{7}, std::optional<double>()).value_or(-1), 1);
  EXPECT_EQ(texts(*conn, "SELECT name FROM t ORDER BY rowid"),
            (std::vector<std::string>{hostile, std::string("a\0b", 3)}));
  EXPECT_EQ(integer(*conn, "SELECT count(*) FROM t WHERE n IS NULL"), 1);
  // A statement reused with fewer values starts from cleared bindings.
  auto count = conn->prepare("SELECT count(*) FROM t WHERE name = ?1");
  ASSERT_TRUE(count);
  EXPECT_EQ(count->query_one([](const Row& r) { return r.integer(0); }, hostile).value_or(-1), 1);
  EXPECT_EQ(count->query_one([](const Row& r) { return r.integer(0); }, "nobody").value_or(-1), 0);
}

// The statement cache hands a compiled statement out again, clean; two users of one text at once get two
// statements; a table changed under a kept statement is read as it now is; a statement may outlive its
// connection.
TEST(SqliteStatementTest, CachedStatementsComeBackCleanAndFollowTheSchema) {
  auto conn = Connection::open(":memory:");
  ASSERT_TRUE(conn);
  exec(*conn, "CREATE TABLE t (a INTEGER, b TEXT) STRICT; INSERT INTO t VALUES (1, 'x'), (2, 'y');");
  constexpr std::string_view kCount = "SELECT count(*) FROM t WHERE a = ?1 OR ?2 IS NULL";
  auto count = [](const Row& r) { return r.integer(0); };
  sqlite3_stmt* first = nullptr;
  {
    auto stmt = conn->prepare_cached(kCount);
    ASSERT_TRUE(stmt);
    first = stmt->handle();
    ASSERT_TRUE(stmt->bind(1, int64_t{1}));
    ASSERT_TRUE(stmt->bind(2, int64_t{0}));
    ASSERT_TRUE(stmt->step().value_or(false));  // left mid-run, parameters bound
  }
  {
    auto again = conn->prepare_cached(kCount);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->handle(), first);
    EXPECT_EQ(sqlite3_stmt_busy(again->handle()), 0);
    ASSERT_TRUE(again->step().value_or(false));  // cleared: ?2 IS NULL holds for every row
    EXPECT_EQ(again->row().integer(0).value_or(-1), 2);
    auto other = conn->prepare_cached(kCount);  // the kept one is in use
    ASSERT_TRUE(other);
    EXPECT_NE(other->handle(), first);
    EXPECT_EQ(other->query_one(count, int64_t{2}, int64_t{0}).value_or(-1), 1);
  }
  EXPECT_EQ(conn->query_one(kCount, count, int64_t{9}, int64_t{0}).value_or(-1), 0);

  exec(*conn, "DROP TABLE t; CREATE TABLE t (b TEXT, a INTEGER) STRICT; INSERT INTO t VALUES ('z', 9);");
  EXPECT_EQ(conn->query_one(kCount, count, int64_t{9}, int64_t{0}).value_or(-1), 1);
  EXPECT_EQ(conn->query_one("SELECT b FROM t", [](const Row& r) { return r.text(0); }).value_or(""), "z");

  // More texts than the cache keeps: the oldest go, every one still runs.
  for (int round = 0; round < 2; ++round) {
    for (std::size_t i = 0; i < Connection::kStatementCacheSize + 5; ++i) {
      auto sql = fmt::format("SELECT {} + count(*) FROM t", i);
      EXPECT_EQ(conn->query_one(sql, count).value_or(-1), static_cast<int64_t>(i) + 1);
    }
  }
  // Refused as `prepare` refuses it.
  EXPECT_FALSE(conn->prepare_cached("SELECT 1; DROP TABLE t"));
  EXPECT_EQ(integer(*conn, "SELECT count(*) FROM t"), 1);

  auto outliving = conn->prepare_cached("SELECT a FROM t");
  ASSERT_TRUE(outliving);
  *conn = std::move(*Connection::open(":memory:"));
  outliving = conn->prepare_cached("SELECT 7");
  EXPECT_EQ(outliving->query_one(count).value_or(-1), 7);
}

// The write helper: the body's rows are stored whole or not at all, and the first error is returned.
TEST(SqliteTransactionTest, FailedBodyOrCommitLeavesNothing) {
  TempDir dir;
  Connection conn = open_file(dir / "t.sqlite");
  exec(conn, "PRAGMA foreign_keys = 1");
  exec(conn, "CREATE TABLE parent (id INTEGER PRIMARY KEY) STRICT");
  exec(conn,
       "CREATE TABLE child (id INTEGER PRIMARY KEY, parent_id INTEGER "
       "REFERENCES parent (id) DEFERRABLE INITIALLY DEFERRED) STRICT");
  exec(conn, "INSERT INTO parent (id) VALUES (1); INSERT INTO child (id, parent_id) VALUES (1, 1)");

  // The body fails after a first row was written.
  auto failed = write_transaction(conn, [](Connection& c) -> StoreResult<void> {
    if (auto done = c.execute("INSERT INTO child (id, parent_id) VALUES (2, 1)"); !done) {
      return std::unexpected(StoreError(done.error()));
    }
    return invalid_input("stop");
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "stop");
  EXPECT_FALSE(conn.in_transaction());

  // The commit fails: a deferred foreign key is checked only at COMMIT, which then leaves the transaction
  // open. The helper must roll it back and report the commit's error.
  auto commit_failed = write_transaction(conn, [](Connection& c) -> StoreResult<int64_t> {
    auto done = c.execute("INSERT INTO child (id, parent_id) VALUES (3, 99)");
    if (!done) return std::unexpected(StoreError(done.error()));
    return *done;
  });
  ASSERT_FALSE(commit_failed);
  EXPECT_EQ(commit_failed.error().message(), "FOREIGN KEY constraint failed");
  EXPECT_FALSE(conn.in_transaction());

  EXPECT_EQ(texts(conn, "SELECT CAST(id AS TEXT) FROM child ORDER BY id"), (std::vector<std::string>{"1"}));

  auto ok = write_transaction(conn, [](Connection& c) -> StoreResult<int64_t> {
    auto done = c.execute("INSERT INTO child (id, parent_id) VALUES (?1, ?2)", int64_t{4}, int64_t{1});
    if (!done) return std::unexpected(StoreError(done.error()));
    return *done;
  });
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, 1);
  EXPECT_EQ(texts(conn, "SELECT CAST(id AS TEXT) FROM child ORDER BY id"),
            (std::vector<std::string>{"1", "4"}));
}

// Inside an open transaction a write is a savepoint: a failed one undoes only its own rows, a good one
// keeps its rows in the enclosing transaction, and nothing is stored before the outer commit.
TEST(SqliteTransactionTest, NestedWritesAreSavepointsOfTheOuterTransaction) {
  TempDir dir;
  Connection conn = open_file(dir / "t.sqlite");
  exec(conn, "PRAGMA journal_mode = WAL; CREATE TABLE t (x INTEGER PRIMARY KEY) STRICT");
  Connection reader = open_file(dir / "t.sqlite");
  auto insert = [](int64_t x, bool fail_after) {
    return [x, fail_after](Connection& c) -> StoreResult<void> {
      if (auto done = c.execute("INSERT INTO t (x) VALUES (?1)", x); !done)
        return std::unexpected(StoreError(done.error()));
      if (fail_after) return invalid_input("stop");
      return {};
    };
  };
  const auto stored = [&] { return texts(reader, "SELECT CAST(x AS TEXT) FROM t ORDER BY x"); };

  auto outer = Transaction::begin(conn, TransactionKind::Immediate);
  ASSERT_TRUE(outer);
  ASSERT_TRUE(write_transaction(conn, insert(1, false)));
  EXPECT_TRUE(conn.in_transaction());
  auto failed = write_transaction(conn, insert(2, true));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "stop");
  EXPECT_TRUE(conn.in_transaction());
  // A duplicate key fails inside SQLite itself; the savepoint still leaves the outer work alone.
  EXPECT_FALSE(write_transaction(conn, insert(1, false)));
  ASSERT_TRUE(write_transaction(conn, insert(3, false)));
  EXPECT_EQ(stored(), std::vector<std::string>{});
  ASSERT_TRUE(outer->commit());
  EXPECT_FALSE(conn.in_transaction());
  EXPECT_EQ(stored(), (std::vector<std::string>{"1", "3"}));

  // An outer rollback undoes what the committed savepoints did.
  auto dropped = Transaction::begin(conn, TransactionKind::Immediate);
  ASSERT_TRUE(dropped);
  ASSERT_TRUE(write_transaction(conn, insert(4, false)));
  dropped->rollback();
  EXPECT_FALSE(conn.in_transaction());
  EXPECT_EQ(stored(), (std::vector<std::string>{"1", "3"}));
}

TEST(SqliteTransactionTest, BusyDatabaseIsMetBeforeAnyWork) {
  TempDir dir;
  Connection holder = open_file(dir / "t.sqlite");
  exec(holder, "PRAGMA journal_mode = WAL; CREATE TABLE t (x INTEGER) STRICT");
  Connection other = open_file(dir / "t.sqlite");
  ASSERT_TRUE(other.set_busy_timeout(20));

  auto held = Transaction::begin(holder, TransactionKind::Immediate);
  ASSERT_TRUE(held);
  bool ran = false;
  auto busy = write_transaction(other, [&](Connection&) -> StoreResult<void> {
    ran = true;
    return {};
  });
  ASSERT_FALSE(busy);
  EXPECT_FALSE(ran);
  EXPECT_EQ(busy.error().get_if<SqliteError>()->primary_code(), SQLITE_BUSY);
  EXPECT_EQ(busy.error().message(), "database is locked");

  // A reader is not blocked by the writer in WAL mode, and sees the state before the writer's work.
  exec(holder, "INSERT INTO t (x) VALUES (1)");
  auto seen = read_transaction(other, [](Connection& c) -> StoreResult<int64_t> {
    auto n = c.query_one("SELECT count(*) FROM t", [](const Row& r) { return r.integer(0); });
    if (!n) return std::unexpected(StoreError(n.error()));
    return *n;
  });
  ASSERT_TRUE(seen) << seen.error().message();
  EXPECT_EQ(*seen, 0);

  held->rollback();
  EXPECT_FALSE(holder.in_transaction());
  EXPECT_EQ(integer(holder, "SELECT count(*) FROM t"), 0);
}

}  // namespace
}  // namespace strovant::store
