/*
 * Takes backups of a filled application database, restores them into the same open connection, and
 * checks that a restore either replaces the whole content or changes nothing. The fixture opens a
 * live database and fills it with linked rows, and a textual dump taken before and after serves as
 * the measure of equality. Tests then spoil, re-lay or move the backup file and look at the error,
 * the dump, the attached databases and the transaction state. The last two tests work without the
 * fixture, on the read-only URI built for a path and on the reservation of temporary backup names.
 */
#include "store/backup.hpp"

#include <unistd.h>

#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "store/database.hpp"
#include "store/schema.hpp"
#include "store_testing.hpp"

namespace strovant::store {
namespace {

using testing::exec;
using testing::integer;
using testing::TempDir;
using testing::texts;
using Texts = std::vector<std::string>;

using testing::raw_open;

// One row or more in every application table, the references between them intact.
void populate(Connection& conn) {
  // Literal ids below count on automatic ids starting at 1 in an empty database: message 2 is the
  // assistant's, event 3 is the defence entry. Parents therefore come before the rows that refer
  // to them. Fill 3 is inserted and deleted on purpose, which leaves the fills counter at 3 while
  // the highest remaining id is 2.
  exec(conn, R"sql(
INSERT INTO fills (symbol, trade_date, side, shares, price_scaled, created_at) VALUES
  ('600000.SH', '2024-01-02', 'buy', 100, 1000, '2024-01-02T10:00:00'),
  ('600000.SH', '2024-01-03', 'sell', 100, 1100, '2024-01-03T10:00:00.250'),
  ('000002.SZ', '2024-01-03', 'buy', 200, 900, '2024-01-03T11:00:00');
DELETE FROM fills WHERE id = 3;
INSERT INTO watchlist (symbol, sort_order, observed) VALUES ('600000.SH', 1, 0), ('000002.SZ', 2, 1);
INSERT INTO search_history VALUES ('600000.SH', '2024-01-03T09:00:00');
INSERT INTO dynamics_day VALUES (1, '2024-01-03');
INSERT INTO monitor_plans VALUES ('600000.SH', '1d', 950, 'manual', NULL);
INSERT INTO position_thesis VALUES ('600000.SH', '1d', '三买', 'main_trend', '新高', '跌破中枢', '2024-01-02T10:00:00');
INSERT INTO entry_watch_plans VALUES ('000002.SZ', '30m', '3B', NULL, NULL, 850, 'swing_t', 'r', 't', 'i',
  'watching', 2, NULL, '2024-01-03T10:00:00');
INSERT INTO alert_dedup VALUES ('600000.SH', 'k1', 'stop_broken', '2024-01-03T10:00:00');
INSERT INTO chat_threads (symbol, trade_date) VALUES ('600000.SH', '2024-01-03');
INSERT INTO chat_messages (thread_id, role, display_content, wire_content, created_at, finish, context_json)
  VALUES (1, 'user', '怎么看', '怎么看', '2024-01-03T10:00:00', NULL, NULL),
         (1, 'assistant', 'ok', 'ok', '2024-01-03T10:00:05', 'completed', '{"a":1}');
INSERT INTO daily_stream_events (symbol, trade_date, occurred_at, event_json, fill_id, message_id) VALUES
  ('600000.SH', '2024-01-02', '2024-01-02T10:00:00', NULL, 1, NULL),
  ('600000.SH', '2024-01-03', '2024-01-03T10:00:00', NULL, NULL, 1),
  ('600000.SH', '2024-01-03', '2024-01-03T10:30:00', '{"kind":"defense"}', NULL, NULL);
INSERT INTO position_action_fills VALUES (2, 2);
INSERT INTO entry_watch_activations VALUES (2, '000002.SZ', '2024-01-03T10:01:00');
INSERT INTO live_dynamics VALUES ('600000.SH', '2024-01-03', 3, 1, '2024-01-03T10:30:00');
INSERT INTO ai_reviews VALUES (3, '2024-01-03T10:31:00');
INSERT INTO monitor_reviews (symbol, trade_date, event_id, trigger_summary, content, thinking_ms, finish, automatic,
  created_at) VALUES ('600000.SH', '2024-01-03', 3, 's', 'c', 1200, 'completed', 1, '2024-01-03T10:32:00');
INSERT INTO trend_projections (symbol, trade_date, period, price_scale, anchor_price_scaled, content, spec_json,
  thinking_ms, finish, created_at) VALUES ('600000.SH', '2024-01-03', '1d', 100, 1100, 'p', NULL, NULL, NULL,
  '2024-01-03T10:40:00');
INSERT INTO settings (id, theme, webhook_url) VALUES (1, 'dark', NULL);
)sql");
}

// Every row of every application table and of `sqlite_sequence`, as text.
Texts dump(Connection& conn) {
  Texts out;
  std::vector<std::string_view> tables(app_table_names().begin(), app_table_names().end());
  // The counters are dumped too, so a restore that copied the rows but lost the next automatic ids
  // would show up as a difference.
  tables.push_back("sqlite_sequence");
  for (std::string_view table : tables) {
    const auto columns = texts(conn, "SELECT name FROM pragma_table_info('" + std::string(table) + "')");
    std::string select = "SELECT '" + std::string(table) + "'";
    // quote() keeps NULL apart from the text 'NULL' and stops a single NULL column from turning
    // the whole concatenated row into NULL. A search history row reads
    // search_history|'600000.SH'|'2024-01-03T09:00:00'.
    for (const auto& column : columns) select += " || '|' || quote(" + column + ")";
    for (auto& row : texts(conn, select + " FROM " + std::string(table))) out.push_back(row);
  }
  // The selects have no ORDER BY, so sorting makes two dumps comparable whatever order the rows
  // were stored in. Duplicates are kept and still count.
  std::sort(out.begin(), out.end());
  return out;
}

// Names of the databases open on the connection. A result of just "main" shows that the snapshot a
// restore attaches has been detached again.
Texts databases(Connection& conn) {
  return texts(conn, "SELECT name FROM pragma_database_list ORDER BY name");
}

// Gives each test its own directory and a populated live database. A failed open in SetUp is
// fatal, so the test body does not run with an empty live_.
class BackupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto live = open_app_db(dir_ / "app.sqlite");
    ASSERT_TRUE(live) << live.error().message();
    live_.emplace(std::move(*live));
    populate(*live_);
  }

  // A backup of the live database as the backup command writes it.
  std::filesystem::path backup(const std::filesystem::path& directory) {
    // The name is reserved first as an empty file, which VACUUM INTO accepts as a destination.
    auto path = create_temp_backup_path(directory);
    EXPECT_TRUE(path) << path.error().message();
    auto written = vacuum_into(*live_, path->string());
    EXPECT_TRUE(written) << written.error().message();
    return *path;
  }

  Connection& live() { return *live_; }

  TempDir dir_;
  // Declared after dir_ so that it is destroyed first: the connection closes before the directory
  // object goes away.
  std::optional<Connection> live_;
};

// The order matters: back up, record the dump, change the live data, then restore. Nothing writes
// between the backup and the dump, so the dump also describes the backup.
TEST_F(BackupTest, ARestoreBringsBackEveryRowAndTheNextAutomaticIds) {
  const auto path = backup(dir_.path());
  const Texts saved = dump(live());
  // Guards against a dump that is empty or cut short, which would make the equalities below prove
  // nothing. populate() leaves 23 rows, and the counter rows bring the total above 25.
  ASSERT_GT(saved.size(), 25u);
  {  // The copy is a database of ours with the same rows.
    // The inner scope closes this second connection before the restore reads the file.
    Connection copy = raw_open(path);
    EXPECT_EQ(integer(copy, "PRAGMA application_id"), 1398161744);
    EXPECT_EQ(integer(copy, "PRAGMA user_version"), 12);
    EXPECT_EQ(dump(copy), saved);
  }

  // The live data moves on after the backup.
  exec(live(), "INSERT INTO fills (symbol, trade_date, side, shares, price_scaled, created_at) VALUES "
               "('601318.SH', '2024-01-04', 'buy', 100, 4000, '2024-01-04T10:00:00');"
               "DELETE FROM watchlist; UPDATE settings SET theme = 'light';"
               "INSERT INTO chat_threads (symbol, trade_date) VALUES ('601318.SH', '2024-01-04');");
  // Without a real difference here, the equality after the restore would hold even if the restore
  // did nothing.
  ASSERT_NE(dump(live()), saved);

  auto restored = restore_from_backup(live(), path);
  ASSERT_TRUE(restored) << restored.error().message();
  EXPECT_EQ(dump(live()), saved);
  EXPECT_EQ(databases(live()), Texts{"main"});
  EXPECT_FALSE(live().in_transaction());
  EXPECT_EQ(texts(live(), "PRAGMA foreign_key_check"), Texts{});
  // Ids go on after the backup's highest, including the fill deleted before the backup was taken.
  exec(live(), "INSERT INTO fills (symbol, trade_date, side, shares, price_scaled, created_at) VALUES "
               "('601318.SH', '2024-01-04', 'buy', 100, 4000, '2024-01-04T10:00:00');"
               "INSERT INTO chat_threads (symbol, trade_date) VALUES ('601318.SH', '2024-01-04');");
  // The restored counter is 3, from the deleted fill, so the next id is 4 although the highest
  // restored id was 2. The live fill added before the restore had taken 4 as well; a counter left
  // over from it would give 5 here.
  EXPECT_EQ(integer(live(), "SELECT max(id) FROM fills"), 4);
  EXPECT_EQ(integer(live(), "SELECT max(id) FROM chat_threads"), 2);
  // The restored tables carry their indexes and triggers again.
  EXPECT_FALSE(live().execute_batch("DELETE FROM chat_messages"));
}

// Spoils one copy of the good backup per case and expects the restore to refuse it with a message
// that names the reason, leaving rows, attachments and transaction state as they were.
TEST_F(BackupTest, RefusedBackupsLeaveTheLiveDataAndDetachTheSnapshot) {
  const auto good = backup(dir_.path());
  // Each case spoils a copy of the good backup.
  struct Case {
    std::string name;
    std::function<void(const std::filesystem::path&)> spoil;
    // Just the start is compared, because the detail after a prefix such as "integrity_check: " is
    // SQLite's own wording.
    std::string message_prefix;
  };
  // Builds a spoiler that runs SQL on the copy. The text is captured by value because the returned
  // function outlives the argument, and the connection closes when the spoiler returns, before the
  // restore opens the file.
  const auto edit = [](std::string sql) {
    return [sql](const std::filesystem::path& path) {
      Connection conn = raw_open(path);
      exec(conn, sql);
    };
  };
  // The edits switch off SQLite's own guards to store what it would normally refuse, such as a
  // fill of 0 shares or a review of event 99. In the index case the schema text changes while the
  // stored entries stay, and the expected message shows that the integrity check comes before the
  // schema comparison.
  const std::vector<Case> cases = {
      {"market cache",
       [](const std::filesystem::path& path) {
         // The copied app database has to go first, or open_market_db would find it at this path
         // instead of creating a new file.
         std::filesystem::remove(path);
         ASSERT_TRUE(open_market_db(path));
       },
       "invalid app backup: wrong application ID"},
      {"a row that breaks a constraint of the current schema",
       edit("PRAGMA ignore_check_constraints = 1; INSERT INTO fills (symbol, trade_date, side, shares, price_scaled, "
            "created_at) VALUES ('600000.SH', '2024-01-05', 'buy', 0, 1000, '2024-01-05T10:00:00');"),
       "invalid app backup: fills: CHECK constraint failed: shares > 0"},
      {"an index that does not match its table",
       edit("PRAGMA writable_schema = 1; UPDATE sqlite_schema SET sql = 'CREATE INDEX fills_trade_order ON fills "
            "(shares, created_at, id)' WHERE name = 'fills_trade_order';"),
       "invalid app backup: integrity_check: "},
      {"a dangling reference",
       edit("PRAGMA foreign_keys = 0; INSERT INTO ai_reviews VALUES (99, '2024-01-03T10:31:00');"),
       "invalid app backup: foreign_key_check failed"},
      {"an extra index", edit("CREATE INDEX extra ON fills (symbol);"),
       "invalid app backup: table, index or trigger schema differs"},
      {"one character of a table",
       edit("DROP TABLE search_history; CREATE TABLE search_history (symbol TEXT PRIMARY KEY, viewed_at TEXT "
            "NOT NULL) STRICT;"),
       "invalid app backup: table, index or trigger schema differs"},
  };
  const Texts before = dump(live());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // c refers to an element of the vector, so the pointer difference is its index: the third case
    // uses spoiled-2.sqlite. A new name each time is needed because copy_file fails on an existing
    // target.
    const auto copy = dir_ / ("spoiled-" + std::to_string(&c - cases.data()) + ".sqlite");
    std::filesystem::copy_file(good, copy);
    c.spoil(copy);
    auto restored = restore_from_backup(live(), copy);
    ASSERT_FALSE(restored);
    EXPECT_EQ(restored.error().kind(), StoreError::Kind::InvalidBackup);
    EXPECT_TRUE(restored.error().message().starts_with(c.message_prefix)) << restored.error().message();
    // integrity_check reports "ok" as an ordinary result row; this makes sure that row is not
    // taken for a problem.
    EXPECT_NE(restored.error().message(), "invalid app backup: integrity_check: ok");
    EXPECT_EQ(dump(live()), before);
    EXPECT_EQ(databases(live()), Texts{"main"});
    EXPECT_FALSE(live().in_transaction());
  }

  // Files that are no backup at all fail without touching anything either.
  const auto missing = restore_from_backup(live(), dir_ / "missing.sqlite");
  ASSERT_FALSE(missing);
  // A file that cannot be opened is reported as an SQLite error, not as an invalid backup.
  EXPECT_EQ(missing.error().kind(), StoreError::Kind::Sqlite);
  {
    // The scope ends the stream, so the half file is flushed to disk before the restore reads it.
    std::ofstream torn(dir_ / "torn.sqlite", std::ios::binary);
    const std::string bytes = testing::read_bytes(good);
    torn << bytes.substr(0, bytes.size() / 2);
  }
  EXPECT_FALSE(restore_from_backup(live(), dir_ / "torn.sqlite"));
  // The byte 0xFF never occurs in UTF-8. No such file is created, so the message shows that the
  // path is refused before it is looked up.
  const auto not_utf8 = restore_from_backup(live(), dir_ / "bad\xff.sqlite");
  ASSERT_FALSE(not_utf8);
  EXPECT_EQ(not_utf8.error().message(), "SQLite backup path must be UTF-8");
  EXPECT_EQ(dump(live()), before);
  EXPECT_EQ(databases(live()), Texts{"main"});

  // The same connection restores a good backup afterwards.
  exec(live(), "DELETE FROM watchlist");
  // A snapshot still attached or a transaction left open by one of the refusals could get in the
  // way here.
  ASSERT_TRUE(restore_from_backup(live(), good));
  EXPECT_EQ(dump(live()), before);
}

TEST_F(BackupTest, ABackupWhoseSchemaDiffersOnlyInLayoutIsAccepted) {
  // A file whose tables were created with other line breaks and indentation, as an upgraded file has them.
  std::string script(app_schema_script());
  // The search resumes at the same position and still ends, because the replacement puts a tab
  // after the line break and so no longer matches the pattern.
  for (size_t at = script.find("\n  "); at != std::string::npos; at = script.find("\n  ", at)) {
    script.replace(at, 3, "\n\t\t ");
  }
  const auto path = dir_ / "relaid.sqlite";
  {
    Connection other = raw_open(path);
    exec(other, script);
    // A restore checks the application ID, so a file built by hand from the script has to carry
    // the same identity as a real backup.
    exec(other, "PRAGMA application_id = 1398161744; PRAGMA user_version = 12;");
    populate(other);
  }
  {
    Connection other = raw_open(path);
    // Confirms the premise: if the stored texts were equal, accepting the file would say nothing
    // about layout.
    ASSERT_NE(texts(other, "SELECT sql FROM sqlite_schema WHERE name = 'fills'"),
              texts(live(), "SELECT sql FROM sqlite_schema WHERE name = 'fills'"));
  }
  exec(live(), "DELETE FROM watchlist");
  auto restored = restore_from_backup(live(), path);
  ASSERT_TRUE(restored) << restored.error().message();
  EXPECT_EQ(integer(live(), "SELECT count(*) FROM watchlist"), 2);
}

TEST_F(BackupTest, PathsWithReservedBytesAreAttachedAsTheyAre) {
  // A backslash is an ordinary byte of a Linux file name, not a separator.
  for (const std::string name : {"with space", "中文 目录", R"(back\slash)", "per%cent?q#h", "colon:tilde~"}) {
    const auto directory = dir_ / name;
    std::filesystem::create_directory(directory);
    const auto path = backup(directory);
    // populate() stores one history row, and each restore brings it back for the next round. A
    // count of 1 after this delete can therefore come from nothing but the backup.
    exec(live(), "DELETE FROM search_history");
    auto restored = restore_from_backup(live(), path);
    ASSERT_TRUE(restored) << name << ": " << restored.error().message();
    EXPECT_EQ(integer(live(), "SELECT count(*) FROM search_history"), 1) << name;
  }
  // The same through a relative path.
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir_.path());
  const auto path = backup(".");
  exec(live(), "DELETE FROM search_history");
  auto restored = restore_from_backup(live(), path.filename());
  // The working directory belongs to the whole process, so it is put back before the assertion,
  // which may leave the test early.
  std::filesystem::current_path(cwd);
  ASSERT_TRUE(restored) << restored.error().message();
  EXPECT_EQ(integer(live(), "SELECT count(*) FROM search_history"), 1);
}

TEST(ReadOnlyUri, EncodesEveryByteOutsideTheSafeSetAndKnowsWindowsPrefixes) {
  struct Case {
    std::string_view path;
    PathStyle style;
    std::string_view uri;
  };
  // A backslash is data under posix (%5C) and a separator under windows (/). An unescaped ? or #
  // would end the path part of the URI, and a bare % would start an escape. Paths that begin with
  // two slashes get an empty authority in front, giving four slashes, so that the host is not read
  // as the authority. Non-ASCII text is escaped byte by byte in UTF-8.
  const Case cases[] = {
      {"/home/u/backup.sqlite", PathStyle::posix, "file:/home/u/backup.sqlite?mode=ro"},
      {"/home/u/my backup.sqlite", PathStyle::posix, "file:/home/u/my%20backup.sqlite?mode=ro"},
      {R"(/tmp/a\b?c#d%e)", PathStyle::posix, "file:/tmp/a%5Cb%3Fc%23d%25e?mode=ro"},
      {"/数据/x", PathStyle::posix, "file:/%E6%95%B0%E6%8D%AE/x?mode=ro"},
      {"//host/x", PathStyle::posix, "file:////host/x?mode=ro"},
      {R"(C:\data\x.sqlite)", PathStyle::windows, "file:/C:/data/x.sqlite?mode=ro"},
      {R"(\\?\C:\data\x.sqlite)", PathStyle::windows, "file:/C:/data/x.sqlite?mode=ro"},
      {R"(\\?\UNC\server\share\x.sqlite)", PathStyle::windows, "file:////server/share/x.sqlite?mode=ro"},
      {R"(\\server\share\x)", PathStyle::windows, "file:////server/share/x?mode=ro"},
      {"", PathStyle::windows, "file:/?mode=ro"},
  };
  for (const Case& c : cases) EXPECT_EQ(read_only_uri(c.path, c.style), c.uri) << c.path;
}

// Names end in a number that grows by one, after a prefix holding the process id. The test reads
// the number back in order to place an obstacle on the next one.
TEST(TempBackupPath, ReservesNewEmptyFilesAndSkipsTakenNames) {
  TempDir dir;
  auto first = create_temp_backup_path(dir.path());
  auto second = create_temp_backup_path(dir.path());
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  EXPECT_EQ(std::filesystem::file_size(*first), 0u);
  const std::string prefix = ".strovant-backup-" + std::to_string(::getpid()) + "-";
  // Fatal, because cutting off the prefix and parsing the rest below makes sense only when the
  // name has this form.
  ASSERT_TRUE(second->filename().string().starts_with(prefix));
  const uint64_t n = std::stoull(second->filename().string().substr(prefix.size()));
  // A leftover file with the next name is skipped.
  std::ofstream(dir / (prefix + std::to_string(n + 1))) << "left over";
  // If the second name ended in 1, the leftover file holds 2 and this call must return 3 without
  // touching the leftover.
  auto third = create_temp_backup_path(dir.path());
  ASSERT_TRUE(third);
  EXPECT_EQ(third->filename().string(), prefix + std::to_string(n + 2));

  auto nowhere = create_temp_backup_path(dir / "missing");
  ASSERT_FALSE(nowhere);
  EXPECT_EQ(nowhere.error().kind(), StoreError::Kind::Io);

  // VACUUM INTO wants an absent or empty destination.
  auto conn = open_app_db(dir / "app.sqlite");
  ASSERT_TRUE(conn);
  // The leftover file has content, so it is refused as a destination, unlike the empty files
  // reserved above.
  EXPECT_FALSE(vacuum_into(*conn, (dir / (prefix + std::to_string(n + 1))).string()));
  EXPECT_EQ(missing_live_directory_error().message(), "invalid app backup: missing live database directory");
}

}  // namespace
}  // namespace strovant::store
