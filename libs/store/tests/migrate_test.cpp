/*
 * Tests for migrate_app_schema and its helpers read_schema_objects and strip_white_space. Files at
 * versions 0 to 11 are made by creating today's schema and undoing changes, then filled with rows,
 * migrated and compared with a file freshly made by open_app_db. The order matters: build_release
 * shapes the tables and stamps the version, add_rows fills the columns that version has, and only
 * then is the file reopened and migrated. Other tests cover failure part way, versions outside the
 * supported range, and how statements are normalised before they are compared.
 */
#include "store/migrate.hpp"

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

// A failed read is recorded as a test failure and yields an empty list, so the caller's comparison
// still runs instead of reading a missing value.
std::vector<SchemaObject> schema_of(Connection& conn) {
  auto objects = read_schema_objects(conn, "main");
  EXPECT_TRUE(objects) << objects.error().message();
  return objects.value_or(std::vector<SchemaObject>{});
}

// The reference the migrated files are measured against. Its file sits in the same directory as
// the old ones, so no other file of the test may be called fresh.sqlite.
std::vector<SchemaObject> fresh_schema(const TempDir& dir) {
  auto conn = open_app_db(dir / "fresh.sqlite");
  EXPECT_TRUE(conn) << conn.error().message();
  return schema_of(*conn);
}

// What a file of release `v` looked like, built by undoing, on a file made from today's script, what each
// migration step adds for the versions it runs for.
void build_release(Connection& conn, int v) {
  // The undo blocks below are cumulative and run from the newest change to the oldest. For v = 5
  // the blocks for H, G, F, E and D run, while C, B and A are skipped. A new schema version needs
  // its undo block placed ahead of these, since later blocks work on tables that earlier ones have
  // already reshaped.
  exec(conn, std::string(app_schema_script()));
  exec(conn, "PRAGMA application_id = 1398161744;");
  // Tables of earlier releases that no longer exist.
  exec(conn, "CREATE TABLE strategy_state (symbol TEXT PRIMARY KEY, state TEXT) STRICT, WITHOUT ROWID; "
             "CREATE TABLE featured_pool (symbol TEXT); CREATE TABLE scan_hits (symbol TEXT, hit TEXT);");
  // Step I: entry-watch plans came with version 10, first with looser constraints.
  exec(conn, "DROP TABLE entry_watch_plans;");
  // Below version 10 the table stays dropped, so the migration has to create it. At 10 and 11 it
  // exists without value checks on columns such as status.
  if (v >= 10) {
    exec(conn, "CREATE TABLE entry_watch_plans (symbol TEXT PRIMARY KEY, primary_period TEXT NOT NULL, "
               "primary_signal TEXT NOT NULL, nest_period TEXT, trigger_price_scaled INTEGER, "
               "invalidation_price_scaled INTEGER NOT NULL, purpose TEXT NOT NULL, entry_reason TEXT NOT NULL, "
               "target_condition TEXT NOT NULL, invalidation_reason TEXT NOT NULL, status TEXT NOT NULL, "
               "source_message_id INTEGER, triggered_event_id INTEGER, updated_at TEXT NOT NULL) STRICT, "
               "WITHOUT ROWID;");
  }
  if (v <= 9) {  // step H
    exec(conn, "DROP TABLE entry_watch_activations; ALTER TABLE chat_messages DROP COLUMN entry_watch_json;");
  }
  if (v <= 8) exec(conn, "DROP TABLE trend_projections;");  // step G
  if (v <= 7) {                                              // step F
    // Versions 4 to 7 keep this settings table. For v <= 3 it is replaced again by step B, so its
    // shape does not matter there.
    exec(conn, "DROP TABLE monitor_reviews; DROP TABLE settings; "
               "CREATE TABLE settings (id INTEGER PRIMARY KEY CHECK (id = 1), theme TEXT NOT NULL, "
               "webhook_url TEXT, auto_ai_review INTEGER NOT NULL DEFAULT 1, enabled_boards_json TEXT NOT NULL "
               "DEFAULT '[]', desktop_notifications INTEGER NOT NULL DEFAULT 0) STRICT;");
  }
  if (v <= 6) exec(conn, "ALTER TABLE watchlist DROP COLUMN observed;");  // step E
  if (v <= 5) exec(conn, "DROP TABLE position_thesis;");                  // step D
  if (v <= 4) exec(conn, "DROP TABLE position_action_fills;");            // step C
  if (v <= 3) {                                                           // step B
    // Three shapes come out of this block together with step A: version 3 has enabled_boards_json,
    // versions 1 and 2 stop at auto_ai_review, and version 0 loses that column as well.
    exec(conn, "DROP TABLE settings;");
    exec(conn, v == 3 ? "CREATE TABLE settings (id INTEGER PRIMARY KEY, theme TEXT NOT NULL, webhook_url TEXT, "
                        "auto_ai_review INTEGER NOT NULL DEFAULT 1, enabled_boards_json TEXT NOT NULL) STRICT;"
                      : "CREATE TABLE settings (id INTEGER PRIMARY KEY, theme TEXT NOT NULL, webhook_url TEXT, "
                        "auto_ai_review INTEGER NOT NULL DEFAULT 1) STRICT;");
  }
  // Must follow step B, because the last statement drops a column from the settings table that
  // step B has just created.
  if (v == 0) {  // step A
    exec(conn, "DROP TABLE ai_reviews; DROP TABLE live_dynamics; "
               "CREATE TABLE live_dynamics (symbol TEXT PRIMARY KEY, summary TEXT NOT NULL) STRICT, WITHOUT ROWID; "
               "ALTER TABLE chat_messages DROP COLUMN context_json; ALTER TABLE chat_messages DROP COLUMN finish; "
               "ALTER TABLE settings DROP COLUMN auto_ai_review;");
  }
  exec(conn, "PRAGMA user_version = " + std::to_string(v) + ";");
}

// Rows every release could hold, in the columns that release had.
void add_rows(Connection& conn, int v) {
  // The literal ids rely on empty tables: the first thread and the first fill both get id 1, which
  // the message and the stream event then refer to.
  exec(conn, "INSERT INTO fills (symbol, trade_date, side, shares, price_scaled, created_at) VALUES "
             "('600000.SH', '2024-01-02', 'buy', 100, 1000, '2024-01-02T10:00:00');"
             "INSERT INTO watchlist (symbol, sort_order) VALUES ('000002.SZ', 1);"
             "INSERT INTO chat_threads (symbol, trade_date) VALUES ('600000.SH', '2024-01-02');"
             "INSERT INTO chat_messages (thread_id, role, display_content, wire_content, created_at) VALUES "
             "(1, 'user', 'hi', 'hi', '2024-01-02T10:00:00');"
             "INSERT INTO daily_stream_events (symbol, trade_date, occurred_at, fill_id) VALUES "
             "('600000.SH', '2024-01-02', '2024-01-02T10:00:00', 1);");
  // The column list and the value list grow under the same version conditions and must stay in
  // step. For v = 2 the columns are id, theme, webhook_url and auto_ai_review, with 0 as the last
  // value. That 0 differs from the column default of 1, so a migration that lost the stored value
  // would show.
  std::string settings = "INSERT INTO settings (id, theme, webhook_url";
  if (v >= 1) settings += ", auto_ai_review";
  if (v >= 3) settings += ", enabled_boards_json";
  if (v >= 4) settings += ", desktop_notifications";
  settings += ") VALUES (1, 'dark', 'http://127.0.0.1/hook'";
  if (v >= 1) settings += ", 0";
  if (v >= 3) settings += ", '[\"star\"]'";
  if (v >= 4) settings += ", 0";
  exec(conn, settings + ");");
  if (v >= 10) {
    // With no column list, the 14 values must follow the column order of the table made in
    // build_release. Only versions 10 and 11 have that table.
    exec(conn, "INSERT INTO entry_watch_plans VALUES ('000002.SZ', '30m', '3B', NULL, NULL, 950, 'swing_t', 'r', "
               "'t', 'i', 'watching', 7, NULL, '2024-01-02T10:00:00');");
  }
}

// GoogleTest builds a new fixture for each test, so file names such as v0.sqlite can recur between
// tests but must differ within one.
class MigrateTest : public ::testing::Test {
 protected:
  // A file of release `v` with rows, opened as the program opens it.
  Connection open_release(int v, const std::string& name) {
    const auto path = dir_ / name;
    {
      // The inner scope closes this connection before the file is opened again below.
      Connection raw = raw_open(path);
      build_release(raw, v);
      add_rows(raw, v);
    }
    auto conn = open_database(path, kAppApplicationId, kAppSchemaVersion, app_schema_script());
    EXPECT_TRUE(conn) << conn.error().message();
    return std::move(*conn);
  }

  // As a fixture member it outlives the connections held in a test body.
  TempDir dir_;
};

TEST_F(MigrateTest, EveryOlderReleaseEndsWithTheSchemaOfAFreshFile) {
  const auto fresh = fresh_schema(dir_);
  // Pinning the count at 28 keeps an empty or partial read from serving as the reference.
  ASSERT_EQ(fresh.size(), 18u + 6u + 4u);
  for (int v = 0; v <= 11; ++v) {
    SCOPED_TRACE("version " + std::to_string(v));
    Connection conn = open_release(v, "v" + std::to_string(v) + ".sqlite");
    ASSERT_NE(schema_of(conn), fresh);  // the fixture really is older

    auto migrated = migrate_app_schema(conn);
    ASSERT_TRUE(migrated) << migrated.error().message();
    // Equality covers the text of the statements apart from white space, so a column added by the
    // migration must match the fresh script in wording and position too.
    EXPECT_EQ(schema_of(conn), fresh);
    EXPECT_EQ(integer(conn, "PRAGMA user_version"), 12);
    EXPECT_FALSE(conn.in_transaction());
    EXPECT_EQ(texts(conn, "PRAGMA integrity_check"), Texts{"ok"});
    EXPECT_EQ(texts(conn, "PRAGMA foreign_key_check"), Texts{});
    // The rows came along.
    EXPECT_EQ(texts(conn, "SELECT symbol || ' ' || observed FROM watchlist"), Texts{"000002.SZ 0"});
    EXPECT_EQ(integer(conn, "SELECT count(*) FROM fills"), 1);
    // Version 0 had no finish column, so there the migration adds it and leaves the old message at
    // NULL.
    EXPECT_EQ(integer(conn, "SELECT count(*) FROM chat_messages WHERE finish IS NULL"), 1);
    EXPECT_EQ(integer(conn, "SELECT count(*) FROM daily_stream_events WHERE fill_id = 1"), 1);
    // Theme and webhook always survive; what the release did not have comes from its step or the defaults.
    const std::string boards = v >= 3 ? "[\"star\"]" : R"(["sh_main","sz_main","chinext","star"])";
    // Versions 0 to 3 stored no such setting and come out with 1, while from version 4 the stored
    // 0 must survive.
    const std::string notifications = v >= 4 ? "0" : "1";
    // For v = 2 the expected tail is 0, the four boards, then 1; for v = 5 it is 0, star, then 0.
    // Version 0 has no auto_ai_review to carry over, so its 0 is supplied by the migration.
    EXPECT_EQ(texts(conn, "SELECT theme || ' ' || webhook_url || ' ' || auto_ai_review || ' ' || "
                          "enabled_boards_json || ' ' || desktop_notifications FROM settings"),
              Texts{"dark http://127.0.0.1/hook 0 " + boards + " " + notifications});
    EXPECT_EQ(integer(conn, "SELECT count(*) FROM entry_watch_plans"), v >= 10 ? 1 : 0);
    // Running it again is a no-op.
    ASSERT_TRUE(migrate_app_schema(conn));
    EXPECT_EQ(schema_of(conn), fresh);
  }
}

TEST_F(MigrateTest, PlansOfTheLastReleaseMoveUnderTheCurrentConstraints) {
  Connection conn = open_release(11, "v11.sqlite");
  ASSERT_TRUE(migrate_app_schema(conn));
  // In SQL, joining with NULL gives NULL, so the columns stored as NULL are left out of this
  // expression. The 7 matches no chat message and still has to come through unchanged.
  EXPECT_EQ(texts(conn, "SELECT symbol || primary_period || primary_signal || status || source_message_id "
                        "FROM entry_watch_plans"),
            Texts{"000002.SZ30m3Bwatching7"});
  // The current table's checks now hold.
  EXPECT_FALSE(conn.execute_batch("UPDATE entry_watch_plans SET status = 'done'"));
}

// Step H must look before it adds. Adding the column blindly would fail on a duplicate name, and
// recreating the table would lose the activation row inserted here.
TEST_F(MigrateTest, VersionNineKeepsWhatItAlreadyHad) {
  const auto fresh = fresh_schema(dir_);
  Connection conn = open_release(9, "v9.sqlite");
  // This file already had the column and the activations table of the next release.
  exec(conn, "ALTER TABLE chat_messages ADD COLUMN entry_watch_json TEXT CHECK (json_valid(entry_watch_json));"
             "CREATE TABLE entry_watch_activations (message_id INTEGER PRIMARY KEY REFERENCES chat_messages (id), "
             "symbol TEXT NOT NULL, created_at TEXT NOT NULL) STRICT;"
             "INSERT INTO entry_watch_activations VALUES (1, '600000.SH', '2024-01-02T10:00:00');");
  auto migrated = migrate_app_schema(conn);
  ASSERT_TRUE(migrated) << migrated.error().message();
  EXPECT_EQ(schema_of(conn), fresh);
  EXPECT_EQ(integer(conn, "SELECT count(*) FROM entry_watch_activations"), 1);
}

// An invalidation goes together with the structure event whose signal_key it names. Here k1
// belongs to a kept event, so its invalidation stays, while k2 and k4 belong to dropped ones.
TEST_F(MigrateTest, TheFirstReleasePurgesStructureEventsOfUnknownKinds) {
  Connection conn = open_release(0, "v0.sqlite");
  const auto structure = [](std::string_view key, std::string_view kind) {
    return "{\"kind\":\"structure\",\"period\":\"1d\",\"signal\":{\"signal_key\":\"" + std::string(key) +
           "\",\"kind\":\"" + std::string(kind) + "\"},\"summary\":\"s\"}";
  };
  const auto invalidation = [](std::string_view key) {
    return "{\"kind\":\"invalidation\",\"signal_key\":\"" + std::string(key) + "\",\"reason\":\"r\"}";
  };
  // The kind is matched by case: 1B stays and 1b goes. The last entry reuses k2 with a valid kind
  // and is kept, yet the invalidation of k2 is still dropped.
  const std::vector<std::pair<std::string, std::string>> events = {
      {"keep 1B", structure("k1", "1B")},   {"drop 1b", structure("k2", "1b")},
      {"keep 3S", structure("k3", "3S")},   {"drop L2b", structure("k4", "L2b")},
      {"keep inv k1", invalidation("k1")},  {"drop inv k2", invalidation("k2")},
      {"drop inv k4", invalidation("k4")},  {"keep 1B k2", structure("k2", "1B")},
  };
  auto insert = conn.prepare(
      "INSERT INTO daily_stream_events (symbol, trade_date, occurred_at, event_json) VALUES ('600000.SH', "
      "'2024-01-02', ?1, ?2)");
  ASSERT_TRUE(insert);
  // The label is stored in occurred_at, so the query below can name the surviving rows directly.
  for (const auto& [label, json] : events) ASSERT_TRUE(insert->execute(label, json));

  ASSERT_TRUE(migrate_app_schema(conn));
  EXPECT_EQ(texts(conn, "SELECT occurred_at FROM daily_stream_events WHERE event_json IS NOT NULL ORDER BY id"),
            (Texts{"keep 1B", "keep 3S", "keep inv k1", "keep 1B k2"}));
}

// The migration is all or nothing: schema, version number and rows must read as before, and no
// transaction may be left open.
TEST_F(MigrateTest, AFailedStepLeavesTheFileAsItWas) {
  Connection conn = open_release(0, "v0.sqlite");
  // A structure event whose kind is not text fails the purge, after the first steps already ran.
  exec(conn, "INSERT INTO daily_stream_events (symbol, trade_date, occurred_at, event_json) VALUES ('600000.SH', "
             "'2024-01-02', '2024-01-02T10:00:00', '{\"kind\":\"structure\",\"signal\":{\"signal_key\":\"k\","
             "\"kind\":1}}');");
  const auto before = schema_of(conn);
  auto migrated = migrate_app_schema(conn);
  ASSERT_FALSE(migrated);
  EXPECT_EQ(migrated.error().kind(), StoreError::Kind::Sqlite);
  EXPECT_FALSE(conn.in_transaction());
  EXPECT_EQ(schema_of(conn), before);
  EXPECT_EQ(integer(conn, "PRAGMA user_version"), 0);
  // One event comes from add_rows and the other is the malformed one, so the purge deleted
  // neither.
  EXPECT_EQ(integer(conn, "SELECT count(*) FROM daily_stream_events"), 2);
}

TEST_F(MigrateTest, OtherVersionsAreRefusedAndTheCurrentOneIsNotTouched) {
  for (int version : {13, 99, -1}) {
    // Adding 10 keeps a minus sign out of the file name: 13, 99 and -1 give odd23, odd109 and
    // odd9.
    Connection conn = open_release(0, "odd" + std::to_string(version + 10) + ".sqlite");
    // Set after opening, so that migrate_app_schema is what meets the odd number, not
    // open_database.
    exec(conn, "PRAGMA user_version = " + std::to_string(version) + ";");
    const auto before = schema_of(conn);
    auto migrated = migrate_app_schema(conn);
    ASSERT_FALSE(migrated) << version;
    EXPECT_EQ(migrated.error().message(), "unsupported app schema version");
    EXPECT_EQ(integer(conn, "PRAGMA user_version"), version);
    EXPECT_EQ(schema_of(conn), before);
  }

  // Version 12 opens no transaction: it succeeds even while another connection holds the write lock.
  auto current = open_app_db(dir_ / "current.sqlite");
  ASSERT_TRUE(current);
  Connection other = raw_open(dir_ / "current.sqlite");
  exec(other, "BEGIN IMMEDIATE;");
  // Without a wait, an attempt to take the write lock would return busy at once and fail the
  // migration.
  ASSERT_TRUE(current->set_busy_timeout(0));
  auto migrated = migrate_app_schema(*current);
  EXPECT_TRUE(migrated) << migrated.error().message();
  exec(other, "ROLLBACK;");
}

TEST(ReadSchemaObjects, WhiteSpaceInsideStatementsDoesNotCount) {
  TempDir dir;
  Connection a = raw_open(dir / "a.sqlite");
  Connection b = raw_open(dir / "b.sqlite");
  exec(a, "CREATE TABLE t (x INTEGER NOT NULL, y TEXT) STRICT; CREATE INDEX t_x ON t (x);");
  exec(b, "CREATE   TABLE t (\n\tx INTEGER\n    NOT NULL,\r\n y TEXT\n)  STRICT; CREATE INDEX t_x ON t(x);");
  const auto objects = schema_of(a);
  EXPECT_EQ(objects, schema_of(b));
  // The index is listed first although the table was created first, so the result does not follow
  // creation order. White space between keywords goes too, turning NOT NULL into NOTNULL.
  EXPECT_EQ(objects, (std::vector<SchemaObject>{{"index", "t_x", "CREATEINDEXt_xONt(x)"},
                                                 {"table", "t", "CREATETABLEt(xINTEGERNOTNULL,yTEXT)STRICT"}}));
  // A one-character change is a difference.
  exec(b, "CREATE TABLE u (x INTEGER);");
  exec(a, "CREATE TABLE u (x INTEGER );");
  EXPECT_EQ(schema_of(a), schema_of(b));
  exec(b, "CREATE TABLE v (x INTEGER);");
  // The made-up type name is accepted because this table is not STRICT; a STRICT table allows only
  // a fixed set of types.
  exec(a, "CREATE TABLE v (x INTEGERS);");
  EXPECT_NE(schema_of(a), schema_of(b));
}

TEST(StripWhiteSpace, RemovesEveryUnicodeWhiteSpaceAndKeepsOtherBytes) {
  EXPECT_EQ(strip_white_space("a b\tc\nd\re\vf\fg"), "abcdefg");
  EXPECT_EQ(strip_white_space("a\u3000b\u00a0c\u2028d\u0085e\u200af\u205fg\u1680h"), "abcdefgh");
  // The second character contains the byte A0 in UTF-8, so testing single bytes for a no-break
  // space would damage it.
  EXPECT_EQ(strip_white_space("价 格"), "价格");
  // E3 80 is the start of the three-byte ideographic space E3 80 80. Cut short, it must not be
  // taken for one.
  EXPECT_EQ(strip_white_space("\xff \xe3\x80"), "\xff\xe3\x80");  // ill-formed bytes stay
  EXPECT_EQ(strip_white_space("\u200b"), "\u200b");               // zero-width space is not white space
}

// The program's own opener migrates: a file of an earlier release comes out of `open_app_db` at version 12
// with the schema of a fresh file.
TEST(OpenAppDbMigrationTest, OpeningAnOlderFileMigratesIt) {
  TempDir dir;
  const auto fresh = fresh_schema(dir);
  // Version 0 goes through all the steps, 7 is the newest that still needs step F, and 11 differs
  // only in the plans table and the retired tables.
  for (int v : {0, 7, 11}) {
    SCOPED_TRACE("version " + std::to_string(v));
    const auto path = dir / ("old" + std::to_string(v) + ".sqlite");
    {
      Connection raw = raw_open(path);
      build_release(raw, v);
      add_rows(raw, v);
    }
    auto conn = open_app_db(path);
    ASSERT_TRUE(conn) << conn.error().message();
    EXPECT_EQ(integer(*conn, "PRAGMA user_version"), 12);
    EXPECT_EQ(schema_of(*conn), fresh);
    EXPECT_EQ(integer(*conn, "SELECT count(*) FROM fills"), 1);
  }
}

}  // namespace
}  // namespace strovant::store
