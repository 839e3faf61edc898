#include "store/database.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "store/backup.hpp"
#include "store/schema.hpp"
#include "store_testing.hpp"

namespace strovant::store {
namespace {

using testing::exec;
using testing::integer;
using testing::read_bytes;
using testing::TempDir;
using testing::texts;

using Names = std::vector<std::string>;

// Copies the views into strings and sorts them bytewise, the order SQLite's default collation
// gives "ORDER BY name", so the two lists can be compared directly.
Names sorted(std::span<const std::string_view> names) {
  Names out(names.begin(), names.end());
  std::sort(out.begin(), out.end());
  return out;
}

// The prefix test drops SQLite's own objects, such as the automatic indexes behind UNIQUE
// constraints. It compares seven characters exactly; in a LIKE pattern the underscore would match
// any character.
Names schema_names(Connection& conn, const std::string& type) {
  return texts(conn, "SELECT name FROM sqlite_schema WHERE type = '" + type +
                         "' AND substr(name, 1, 7) <> 'sqlite_' ORDER BY name");
}

using testing::raw_open;

TEST(AppDatabaseTest, NewFileGetsTheWholeSchemaIdentityAndWal) {
  TempDir dir;
  {
    auto conn = open_app_db(dir / "app.sqlite");
    ASSERT_TRUE(conn) << conn.error().message();

    EXPECT_EQ(schema_names(*conn, "table"), sorted(app_table_names()));
    EXPECT_EQ(app_table_names().size(), 18u);
    EXPECT_EQ(schema_names(*conn, "index"),
              (Names{"chat_thread_messages", "daily_stream_order", "fills_symbol_order", "fills_trade_order",
                     "monitor_reviews_symbol_order", "search_recency"}));
    EXPECT_EQ(schema_names(*conn, "trigger"), (Names{"alert_dedup_no_delete", "alert_dedup_no_update",
                                                     "chat_messages_no_delete", "chat_messages_no_update"}));
    EXPECT_EQ(schema_names(*conn, "view"), Names{});
    // Every table of ours is STRICT.
    EXPECT_EQ(integer(*conn,
                      "SELECT count(*) FROM pragma_table_list WHERE schema = 'main' AND strict = 1 "
                      "AND substr(name, 1, 7) <> 'sqlite_'"),
              18);
    EXPECT_EQ(integer(*conn, "PRAGMA application_id"), 1398161744);
    EXPECT_EQ(integer(*conn, "PRAGMA user_version"), 12);
    EXPECT_EQ(texts(*conn, "PRAGMA journal_mode"), Names{"wal"});
    // SQLite keeps this setting per connection and not in the file, so it has to be switched on at
    // every open.
    EXPECT_EQ(integer(*conn, "PRAGMA foreign_keys"), 1);
    // The append-only tables depend on this: when INSERT OR REPLACE removes a conflicting row,
    // SQLite fires the delete trigger only with recursive triggers on.
    EXPECT_EQ(integer(*conn, "PRAGMA recursive_triggers"), 1);
    EXPECT_FALSE(conn->in_transaction());
  }
  // The header bytes read the letters in order.
  EXPECT_EQ(read_bytes(dir / "app.sqlite").substr(68, 4), "SVAP");
}

// Returns the permission bits without the file type. A failed `stat` is reported but does not stop
// the test; the zeroed struct then gives mode 0, which matches no expected value.
unsigned mode_of(const std::filesystem::path& file) {
  struct stat st {};
  EXPECT_EQ(::stat(file.c_str(), &st), 0) << file;
  return st.st_mode & 07777;
}

// The ledger is readable by its owner alone: both databases, their -wal and -shm files and a backup are
// 0600 under the usual umask, and files an older run left wider are tightened when opened.
TEST(AppDatabaseTest, DatabaseFilesAndBackupsAreTheOwnersAlone) {
  // Under 022 a file requested as 0666 becomes 0644, so a result of 0600 must come from the store
  // itself. The umask belongs to the whole process, hence the saved value put back in the last
  // line.
  const mode_t old_umask = ::umask(022);
  TempDir dir;
  {
    auto app = open_app_db(dir / "app.sqlite");
    ASSERT_TRUE(app) << app.error().message();
    auto market = open_market_db(dir / "market.sqlite");
    ASSERT_TRUE(market) << market.error().message();
    // A write makes sure the log and its shared-memory file are in use before their modes are
    // read.
    exec(*app, "INSERT INTO watchlist (symbol, sort_order) VALUES ('SH.600000', 1)");
    for (const char* name : {"app.sqlite", "app.sqlite-wal", "app.sqlite-shm", "market.sqlite",
                             "market.sqlite-wal", "market.sqlite-shm"}) {
      EXPECT_EQ(mode_of(dir / name), 0600u) << name;
    }
    auto backup = create_temp_backup_path(dir.path());
    ASSERT_TRUE(backup);
    ASSERT_TRUE(vacuum_into(*app, backup->string()));
    EXPECT_EQ(mode_of(*backup), 0600u);
  }
  // Closing the last connection normally removes the -wal and -shm files, so only those still
  // present are widened.
  for (const char* name : {"app.sqlite", "app.sqlite-wal", "app.sqlite-shm"}) {
    if (std::filesystem::exists(dir / name)) ::chmod((dir / name).c_str(), 0644);
  }
  {
    auto app = open_app_db(dir / "app.sqlite");
    ASSERT_TRUE(app) << app.error().message();
    exec(*app, "DELETE FROM watchlist");
    for (const char* name : {"app.sqlite", "app.sqlite-wal", "app.sqlite-shm"}) {
      EXPECT_EQ(mode_of(dir / name), 0600u) << name;
    }
  }
  ::umask(old_umask);
}

TEST(AppDatabaseTest, ReopeningRunsNoScript) {
  TempDir dir;
  const auto path = dir / "app.sqlite";
  // The returned connection is a temporary and is gone before the raw one opens the file.
  ASSERT_TRUE(open_app_db(path));
  {
    Connection raw = raw_open(path);
    // The application id stays, so the file is still recognised although a table is missing and
    // its version is older than the 12 passed below.
    exec(raw, "DROP TABLE settings; PRAGMA user_version = 7;");
  }
  // A script that would fail if it ran, and a version that would be stamped if it were.
  auto again = open_database(path, kAppApplicationId, 12, "CREATE TABLE broken (");
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(integer(*again, "PRAGMA user_version"), 7);
  EXPECT_EQ(integer(*again, "SELECT count(*) FROM sqlite_schema WHERE name = 'settings'"), 0);
}

// Files that count as fresh: application id 0 and no schema object of their own.
TEST(AppDatabaseTest, BlankFilesMadeElsewhereAreAdopted) {
  struct Case {
    const char* name;
    const char* prepare;  // SQL run on the file first, or null for a zero-length file
  };
  // The second file shows that a version number alone does not make a file foreign: its 3 is
  // overwritten with 12. Its rollback journal mode is no obstacle either.
  const Case cases[] = {
      {"zero-length file", nullptr},
      {"empty database with a version", "PRAGMA user_version = 3; PRAGMA journal_mode = DELETE;"},
      // SQLite's own objects do not count: the sequence table outlives the table that made it.
      {"only sqlite_sequence",
       "CREATE TABLE t (id INTEGER PRIMARY KEY AUTOINCREMENT); INSERT INTO t DEFAULT VALUES; "
       "DROP TABLE t;"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const auto path = dir / "app.sqlite";
    if (c.prepare) {
      Connection raw = raw_open(path);
      exec(raw, c.prepare);
    } else {
      std::ofstream(path).close();
    }
    auto conn = open_app_db(path);
    ASSERT_TRUE(conn) << c.name << ": " << conn.error().message();
    EXPECT_EQ(schema_names(*conn, "table"), sorted(app_table_names())) << c.name;
    EXPECT_EQ(integer(*conn, "PRAGMA application_id"), 1398161744) << c.name;
    EXPECT_EQ(integer(*conn, "PRAGMA user_version"), 12) << c.name;
  }
}

// Any one sign is enough to refuse a file: a table, a view without tables, or a non-zero
// application id in an otherwise empty database. The last case keeps the two databases of this
// store from being mistaken for each other.
TEST(AppDatabaseTest, ForeignFilesAreRefusedAndLeftUnchanged) {
  struct Case {
    const char* name;
    const char* prepare;
  };
  const Case cases[] = {
      {"a table of its own", "CREATE TABLE notes (x TEXT);"},
      {"only a view", "CREATE VIEW v AS SELECT 1;"},
      {"another application id", "PRAGMA application_id = 42;"},
      {"the market cache's id", "PRAGMA application_id = 1398164811;"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const auto path = dir / "app.sqlite";
    {
      Connection raw = raw_open(path);
      exec(raw, c.prepare);
    }
    // Taken once the raw connection has closed, so the bytes are settled. Switching to WAL is
    // recorded in the file header, so the comparison below would fail if the opener enabled WAL
    // before checking whose file it is.
    const std::string before = read_bytes(path);
    auto conn = open_app_db(path);
    ASSERT_FALSE(conn) << c.name;
    EXPECT_EQ(conn.error().message(), "unexpected SQLite database at " + path.string()) << c.name;
    EXPECT_EQ(conn.error().kind(), StoreError::Kind::InvalidInput);
    EXPECT_EQ(read_bytes(path), before) << c.name;
    EXPECT_FALSE(std::filesystem::exists(path.string() + "-wal")) << c.name;
  }
}

TEST(AppDatabaseTest, MessagesShowThePathAsTheCallerGaveIt) {
  TempDir dir;
  std::filesystem::create_directory(dir / "data");
  {
    Connection raw = raw_open(dir / "data" / "app.sqlite");
    exec(raw, "CREATE TABLE notes (x TEXT);");
  }
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  auto conn = open_app_db("data/app.sqlite");
  // The working directory is shared by the whole process, so it is restored before the assertions;
  // a failing one returns from the test at once.
  std::filesystem::current_path(cwd);
  ASSERT_FALSE(conn);
  EXPECT_EQ(conn.error().message(), "unexpected SQLite database at data/app.sqlite");

  auto empty = open_app_db("");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().kind(), StoreError::Kind::Io);
  EXPECT_EQ(empty.error().message(), "cannot make an empty path absolute");

  std::filesystem::current_path(dir.path());
  // The explicit length keeps the NUL and the b in the name. If the name were cut at the NUL, a
  // file called "a" would appear in the temporary directory, which is why the call runs from there
  // and the name is looked up below.
  auto nul = open_app_db(std::string("a\0b", 3));
  std::filesystem::current_path(cwd);
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error().kind(), StoreError::Kind::Sqlite);
  // The byte 0xff cannot occur in valid UTF-8, so the path is refused for its spelling and the
  // error carries the underlying `SqliteError`.
  auto bad_utf8 = open_app_db(dir.path() / "\xff.sqlite");
  ASSERT_FALSE(bad_utf8);
  EXPECT_EQ(bad_utf8.error().get_if<SqliteError>()->kind(), SqliteError::Kind::InvalidPath);
  // A refused name leaves no file behind.
  EXPECT_FALSE(std::filesystem::exists(dir / "a"));
  EXPECT_FALSE(std::filesystem::exists(dir / "\xff.sqlite"));
}

TEST(AppDatabaseTest, NotADatabaseAndNewerVersionsAreRefused) {
  TempDir dir;
  const auto junk = dir / "junk.sqlite";
  // Long enough to hold a full header but without SQLite's signature. The message expected below
  // is the library's own.
  std::ofstream(junk) << std::string(4096, 'x');
  auto conn = open_app_db(junk);
  ASSERT_FALSE(conn);
  EXPECT_EQ(conn.error().message(), "file is not a database");

  const auto newer = dir / "app.sqlite";
  ASSERT_TRUE(open_app_db(newer));
  {
    Connection raw = raw_open(newer);
    // One above the 12 that `open_app_db` supports, the smallest version it has to refuse.
    exec(raw, "PRAGMA user_version = 13");
  }
  auto opened = open_app_db(newer);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().message(), "unsupported app schema version");
  // `open_database` accepts the same file although it is told 12, and leaves the 13 in place. The
  // upper limit is therefore enforced by `open_app_db`, not by the shared function.
  auto plain = open_database(newer, kAppApplicationId, 12, "");
  ASSERT_TRUE(plain);
  EXPECT_EQ(integer(*plain, "PRAGMA user_version"), 13);
}

// A failing script is rolled back whole: the file stays fresh and a later open creates it properly.
TEST(AppDatabaseTest, FailedCreationLeavesTheFileFresh) {
  TempDir dir;
  const auto path = dir / "app.sqlite";
  // The first statement is valid and the second is a syntax error, so there is something to undo.
  // Were `first` left behind without an application id, the next open would take the file for a
  // foreign one and refuse it.
  auto failed =
      open_database(path, kAppApplicationId, 12, "CREATE TABLE first (x INTEGER) STRICT;\nCREATE TABLE (;\n");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), StoreError::Kind::Sqlite);
  {
    Connection raw = raw_open(path);
    EXPECT_EQ(integer(raw, "PRAGMA application_id"), 0);
    EXPECT_EQ(integer(raw, "SELECT count(*) FROM sqlite_schema"), 0);
  }
  ASSERT_TRUE(open_app_db(path));
}

// Another process creates the file while this one opens it: the check under "BEGIN IMMEDIATE" sees the
// finished file and the script does not run a second time (it would fail on the existing tables).
TEST(AppDatabaseTest, ConcurrentCreationRunsTheScriptOnce) {
  TempDir dir;
  const auto path = dir / "app.sqlite";
  // The other process has followed the same steps: checked, switched to WAL, taken the write lock.
  Connection other = raw_open(path);
  ASSERT_EQ(enable_wal(other).value_or(""), "wal");
  // An immediate transaction takes the write lock now, not at the first write, so the opener
  // started below cannot begin its own creation until this one commits.
  auto creating = Transaction::begin(other, TransactionKind::Immediate);
  ASSERT_TRUE(creating);

  // Filled in by the thread and read only after `join`, which makes the result visible here
  // without a lock. The optional allows the variable to exist before there is a connection.
  std::optional<StoreResult<Connection>> opened;
  std::thread opener([&] { opened.emplace(open_app_db(path)); });
  // Gives the opener time to see a blank file and reach the lock. The expected result does not
  // hang on the timing: an opener that comes late just finds the finished file.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_TRUE(other.execute_batch(app_schema_script()));
  ASSERT_TRUE(other.execute_batch("PRAGMA application_id = 1398161744; PRAGMA user_version = 12;"));
  ASSERT_TRUE(creating->commit());
  opener.join();

  ASSERT_TRUE(opened && *opened) << (*opened).error().message();
  EXPECT_EQ(schema_names(**opened, "table"), sorted(app_table_names()));
  EXPECT_EQ(texts(**opened, "PRAGMA journal_mode"), Names{"wal"});
}

// An in-memory database cannot use WAL, and SQLite answers with the mode it kept instead of an
// error. A successful result therefore does not mean that WAL is on.
TEST(AppDatabaseTest, EnableWalReportsWhatSqliteGrants) {
  auto memory = Connection::open(":memory:");
  ASSERT_TRUE(memory);
  auto mode = enable_wal(*memory);
  ASSERT_TRUE(mode);
  EXPECT_EQ(*mode, "memory");  // which is why the opener compares the answer
}

// The append-only tables and the table constraints, checked on a real file with foreign keys on. The set-up
// rows also show that a NULL passes "CHECK (json_valid(column))" (a fill's stream event has no event_json,
// the message no position card), which the SQLite of Debian 12 alone would refuse.
TEST(AppSchemaTest, ConstraintsAndTriggersRefuseWhatTheyGuard) {
  TempDir dir;
  auto conn = open_app_db(dir / "app.sqlite");
  ASSERT_TRUE(conn);
  // Parents come before children because foreign keys are enforced. The literal ids rely on a new
  // file: the first fill, thread and message each get id 1.
  exec(*conn,
       "INSERT INTO fills (symbol, trade_date, side, shares, price_scaled, created_at) "
       "VALUES ('600000.SH', '2024-01-02', 'buy', 100, 1000, '2024-01-02T10:00:00');"
       "INSERT INTO chat_threads (symbol, trade_date) VALUES ('600000.SH', '2024-01-02');"
       "INSERT INTO chat_messages (thread_id, role, display_content, wire_content, created_at) "
       "VALUES (1, 'assistant', 'a', 'a', '2024-01-02T10:00:00');"
       "INSERT INTO alert_dedup (symbol, signal_key, kind, created_at) "
       "VALUES ('600000.SH', 'k', 'stop_broken', '2024-01-02T10:00:00');"
       "INSERT INTO daily_stream_events (symbol, trade_date, occurred_at, fill_id) "
       "VALUES ('600000.SH', '2024-01-02', '2024-01-02T10:00:00', 1);"
       "INSERT INTO position_action_fills (message_id, fill_id) VALUES (1, 1);");
  struct Case {
    const char* sql;
    const char* error;  // the message, or null when the statement must succeed
  };
  // The cases run in order against one database, so later ones build on earlier ones: the second
  // `trend_projections` insert fails only because the first succeeded, and the fill is deleted
  // last. The stream event check counts its filled links: the row with none gives 0, the one with
  // both event_json and message_id gives 2, and only 1 passes. Thread 9 does not exist, which
  // trips the foreign key.
  const Case cases[] = {
      {"UPDATE alert_dedup SET kind = 'x'", "alert_dedup is append-only"},
      {"DELETE FROM alert_dedup", "alert_dedup is append-only"},
      {"UPDATE chat_messages SET display_content = 'b'", "chat_messages is append-only"},
      {"DELETE FROM chat_messages", "chat_messages is append-only"},
      {"INSERT INTO daily_stream_events (symbol, trade_date, occurred_at) VALUES ('600000.SH', '2024-01-02', "
       "'t')",
       "CHECK constraint failed: (event_json IS NOT NULL) + (fill_id IS NOT NULL) + (message_id IS NOT NULL) "
       "= 1"},
      {"INSERT INTO daily_stream_events (symbol, trade_date, occurred_at, event_json, message_id) "
       "VALUES ('600000.SH', '2024-01-02', 't', '{}', 1)",
       "CHECK constraint failed: (event_json IS NOT NULL) + (fill_id IS NOT NULL) + (message_id IS NOT NULL) "
       "= 1"},
      {"INSERT INTO daily_stream_events (symbol, trade_date, occurred_at, event_json) "
       "VALUES ('600000.SH', '2024-01-02', 't', '{')",
       "CHECK constraint failed: json_valid(event_json)"},
      {"INSERT INTO chat_messages (thread_id, role, display_content, wire_content, created_at, context_json) "
       "VALUES (1, 'user', 'a', 'a', 't', '{\"a\":1} x')",
       "CHECK constraint failed: json_valid(context_json)"},
      {"INSERT INTO chat_threads (symbol, trade_date) VALUES ('600000.SH', '2024-01-02')",
       "UNIQUE constraint failed: chat_threads.symbol, chat_threads.trade_date"},
      {"INSERT INTO fills (symbol, trade_date, side, shares, price_scaled, created_at) "
       "VALUES ('600000.SH', '2024-01-02', 'BUY', 100, 1000, 't')",
       "CHECK constraint failed: side IN ('buy', 'sell')"},
      {"INSERT INTO fills (symbol, trade_date, side, shares, price_scaled, created_at) "
       "VALUES ('600000.SH', '2024-01-02', 'buy', 'many', 1000, 't')",
       "cannot store TEXT value in INTEGER column fills.shares"},
      {"INSERT INTO chat_messages (thread_id, role, display_content, wire_content, created_at) "
       "VALUES (9, 'user', 'a', 'a', 't')",
       "FOREIGN KEY constraint failed"},
      {"INSERT INTO monitor_plans (symbol, period, stop_price_scaled) VALUES ('600000.SH', '1w', NULL)",
       "CHECK constraint failed: period IN ('5m', '30m', '1d')"},
      {"INSERT INTO settings (id, theme) VALUES (2, 'dark')", "CHECK constraint failed: id = 1"},
      {"INSERT INTO settings (id, theme) VALUES (1, 'dark')", nullptr},
      {"INSERT INTO trend_projections (symbol, trade_date, period, price_scale, anchor_price_scaled, "
       "content, "
       "created_at) VALUES ('600000.SH', '2024-01-02', '1d', 100, 1000, 'c', 't')",
       nullptr},
      {"INSERT INTO trend_projections (symbol, trade_date, period, price_scale, anchor_price_scaled, "
       "content, "
       "created_at) VALUES ('600000.SH', '2024-01-02', '1d', 100, 1000, 'c', 't')",
       "UNIQUE constraint failed: trend_projections.symbol, trend_projections.trade_date, "
       "trend_projections.period"},
      // Deleting a fill takes its stream event and its position-card link with it.
      {"DELETE FROM fills WHERE id = 1", nullptr},
  };
  for (const auto& c : cases) {
    auto done = conn->execute(c.sql);
    if (c.error) {
      ASSERT_FALSE(done) << c.sql;
      EXPECT_EQ(done.error().message(), c.error) << c.sql;
    } else {
      EXPECT_TRUE(done) << c.sql << ": " << done.error().message();
    }
  }
  // Both child rows pointed at fill 1 and went with it, although only `fills` was named in the
  // delete. The alert row is still there because its delete was refused.
  EXPECT_EQ(integer(*conn, "SELECT count(*) FROM daily_stream_events"), 0);
  EXPECT_EQ(integer(*conn, "SELECT count(*) FROM position_action_fills"), 0);
  EXPECT_EQ(integer(*conn, "SELECT count(*) FROM alert_dedup"), 1);
  // The settings row was inserted with an id and a theme only, so these values are the column
  // defaults.
  EXPECT_EQ(texts(*conn,
                  "SELECT auto_ai_review || ' ' || enabled_boards_json || ' ' || desktop_notifications "
                  "FROM settings"),
            Names{R"(1 ["sh_main","sz_main","chinext","star"] 1)"});
}

TEST(AppSchemaTest, CreateSchemaTableRunsOnlyThatTable) {
  TempDir dir;
  auto fresh = open_app_db(dir / "fresh.sqlite");
  ASSERT_TRUE(fresh);
  // In the full schema `chat_messages` also has triggers, and it refers to `chat_threads`. The
  // scratch listing covers every object, so a trigger, index or parent table created along with it
  // would break the comparison. SQLite lets a table be created before the parent it refers to.
  for (std::string_view table : {"settings", "chat_messages", "entry_watch_plans"}) {
    Connection scratch = raw_open(dir / ("scratch-" + std::string(table) + ".sqlite"));
    ASSERT_TRUE(create_schema_table(scratch, table)) << table;
    const std::string listing =
        "SELECT type || ' ' || name || ' ' || sql FROM sqlite_schema WHERE substr(name, 1, 7) <> 'sqlite_' "
        "ORDER BY name";
    const std::string own = "SELECT type || ' ' || name || ' ' || sql FROM sqlite_schema WHERE name = '" +
                            std::string(table) + "'";
    EXPECT_EQ(texts(scratch, listing), texts(*fresh, own)) << table;
  }
}

TEST(MarketDatabaseTest, NewFileHasNineTablesAndItsIdentity) {
  TempDir dir;
  auto conn = open_market_db(dir / "market.sqlite");
  ASSERT_TRUE(conn) << conn.error().message();
  // The nine tables come from two lists, so the names are merged and sorted again before being
  // compared with the ordered query.
  Names expected = sorted(market_table_names());
  for (auto name : selection_table_names()) expected.emplace_back(name);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(schema_names(*conn, "table"), expected);
  EXPECT_EQ(expected.size(), 9u);
  EXPECT_EQ(schema_names(*conn, "index"), Names{});
  // `wr` marks WITHOUT ROWID tables, so all nine must be both STRICT and stored by primary key.
  EXPECT_EQ(integer(*conn,
                    "SELECT count(*) FROM pragma_table_list WHERE schema = 'main' AND strict = 1 "
                    "AND wr = 1 AND substr(name, 1, 7) <> 'sqlite_'"),
            9);
  EXPECT_EQ(integer(*conn, "PRAGMA application_id"), 1398164811);
  EXPECT_EQ(integer(*conn, "PRAGMA user_version"), 0);
  EXPECT_EQ(texts(*conn, "PRAGMA journal_mode"), Names{"wal"});
  // Two layers: the first line checks that the lookup itself worked, the second that its answer is
  // no. Dereferencing is valid only after the first has passed.
  ASSERT_TRUE(market_snapshot_column_exists(*conn));
  EXPECT_FALSE(*market_snapshot_column_exists(*conn));

  // Each file refuses to be the other.
  ASSERT_TRUE(open_app_db(dir / "app.sqlite"));
  auto swapped = open_market_db(dir / "app.sqlite");
  ASSERT_FALSE(swapped);
  EXPECT_EQ(swapped.error().message(), "unexpected SQLite database at " + (dir / "app.sqlite").string());
  EXPECT_FALSE(open_app_db(dir / "market.sqlite"));
}

// The application file's commits wait for the disk (FULL, 2), the market cache's do not (NORMAL, 1), on a
// new file and on a recognised one.
TEST(MarketDatabaseTest, OnlyTheCacheCommitsWithoutWaitingForTheDisk) {
  TempDir dir;
  // Pass 0 creates both files and pass 1 finds them again. The synchronous level belongs to the
  // connection and is not stored in the file, so setting it only at creation would fail in pass 1.
  for (int pass = 0; pass < 2; ++pass) {
    auto app = open_app_db(dir / "app.sqlite");
    ASSERT_TRUE(app) << app.error().message();
    auto market = open_market_db(dir / "market.sqlite");
    ASSERT_TRUE(market) << market.error().message();
    EXPECT_EQ(integer(*app, "PRAGMA synchronous"), 2) << pass;
    EXPECT_EQ(integer(*market, "PRAGMA synchronous"), 1) << pass;
    EXPECT_EQ(texts(*market, "PRAGMA journal_mode"), Names{"wal"});
  }
}

// The cache's log is copied back to the file only after 10,000 pages, not the library's 1,000: after 1,200
// commits every page written is still in the log.
TEST(MarketDatabaseTest, TheCacheChecksPointsItsLogOnlyAfterTenThousandPages) {
  TempDir dir;
  auto market = open_market_db(dir / "market.sqlite");
  ASSERT_TRUE(market) << market.error().message();
  base::Date date = *base::Date::from_ymd(2000, 1, 1);
  // Each insert commits by itself and adds at least one page to the log. The dates run from
  // 2000-01-01 to 2003-04-14 without repeating, so no row collides. With the limit at 1,000 pages
  // the log would be copied back during the loop and then reused from its start, leaving far fewer
  // than 1,200 pages.
  for (int i = 0; i < 1200; ++i, date = *date.succ()) {
    auto done = market->execute("INSERT INTO trade_calendar (trade_date) VALUES ('" + date.to_string() + "')");
    ASSERT_TRUE(done) << done.error().message();
  }
  // A passive checkpoint answers (busy, pages in the log, pages copied back).
  auto log = market->query_one("PRAGMA wal_checkpoint(PASSIVE)", [](const Row& row) { return row.integer(1); });
  ASSERT_TRUE(log) << log.error().message();
  EXPECT_GE(*log, 1200);
}

TEST(MarketDatabaseTest, StartUpDropsTheLegacyColumnAndRestoresSelectionTables) {
  TempDir dir;
  const auto path = dir / "market.sqlite";
  ASSERT_TRUE(open_market_db(path));
  {
    // An older release's file: `snapshot_at` in daily_raw, no selection tables.
    Connection raw = raw_open(path);
    // ADD COLUMN puts `snapshot_at` last, so the eleventh value of each insert is the snapshot:
    // NULL in the first row, a time in the second.
    exec(raw,
         "DROP TABLE selection_universe; DROP TABLE selection_features; DROP TABLE selection_meta;"
         "ALTER TABLE daily_raw ADD COLUMN snapshot_at TEXT;"
         "INSERT INTO daily_raw VALUES ('600000.SH', '1d', '2024-01-02', '2024-01-02T15:00:00', 1, 2, 3, 1, "
         "5, 6, NULL);"
         "INSERT INTO daily_raw VALUES ('600000.SH', '1d', '2024-01-03', '2024-01-03T15:00:00', 1, 2, 3, 1, "
         "5, 6, "
         "'2024-01-03T14:00:00');");
  }
  auto conn = open_market_db(path);
  ASSERT_TRUE(conn) << conn.error().message();
  EXPECT_FALSE(*market_snapshot_column_exists(*conn));
  // Only the row whose snapshot was NULL survives; the one for 2024-01-03 is removed along with
  // the column.
  EXPECT_EQ(texts(*conn, "SELECT period_start FROM daily_raw"), Names{"2024-01-02"});
  EXPECT_EQ(schema_names(*conn, "table").size(), 9u);

  // The selection tables keep their rows on the next start.
  exec(*conn, "INSERT INTO selection_meta (key, value) VALUES ('indexed_count', '3')");
  // The new connection is opened before the assignment closes the old one. The insert has already
  // committed, so the second opener sees it and must not recreate the table over it.
  conn = open_market_db(path);
  ASSERT_TRUE(conn);
  EXPECT_EQ(texts(*conn, "SELECT value FROM selection_meta"), Names{"3"});
}

}  // namespace
}  // namespace strovant::store
