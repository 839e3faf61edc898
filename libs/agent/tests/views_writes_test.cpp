// The personal-data writes with their announcements, and the backup, restore and cache clearing, against
// real database files in a temporary directory.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>

#include <fmt/format.h>

#include "agent/views/maintenance.hpp"
#include "agent/views/personal.hpp"
#include "store/chat.hpp"
#include "store/database.hpp"
#include "store/entry_watch.hpp"
#include "store/schema.hpp"
#include "store/watchlist.hpp"
#include "views_fixture.hpp"

namespace strovant::agent::testing {
namespace {

namespace fs = std::filesystem;
using protocol::Period;

// Drains the receiver and counts the state changes of one domain. Everything received is consumed,
// events of other domains too, so a call covers what arrived since the previous call, and a second
// call for another domain would not find those events again.
size_t personal_events(runtime::BroadcastReceiver<AgentEvent>& events, StateDomain domain = StateDomain::personal) {
  size_t count = 0;
  while (auto e = events.try_recv()) {
    if (const auto* changed = std::get_if<StateChangedEvent>(&*e); changed && changed->domain == domain) ++count;
  }
  return count;
}

// Fixture of the write tests, working on database files in the test's directory. A test typically
// takes dump_app before a change and compares it after a restore, checks bytes_of on files that
// must stay untouched, and uses temp_files to see that no working file remains. The helper ipc
// turns an expected failure into the code and message the shell receives.
class WritesTest : public ViewsTest {
 protected:
  void SetUp() override {
    ViewsTest::SetUp();
    store_calendar({"2024-05-06", "2024-05-07", "2024-05-08"});
  }
  fs::path live_file() const { return dir.path() / "app.sqlite"; }

  // Every row of every table of the application database, as text, table by table.
  std::vector<std::string> dump_app() {
    auto state = lock_state(*rt);
    // The raw handle is used under the state lock held for the whole dump, so the tables are read
    // in one consistent state. Callers must not hold that lock themselves.
    sqlite3* db = state->app_db.handle();
    std::vector<std::string> tables;
    sqlite3_stmt* stmt = nullptr;
    // The names are collected first and the statement finalized, because the same variable then
    // serves the query of each table.
    sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name", -1, &stmt, nullptr);
    while (sqlite3_step(stmt) == SQLITE_ROW) tables.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
    sqlite3_finalize(stmt);
    std::vector<std::string> out;
    for (const std::string& table : tables) {
      // A table name cannot be bound as a parameter, so it is quoted into the text.
      sqlite3_prepare_v2(db, ("SELECT * FROM \"" + table + "\"").c_str(), -1, &stmt, nullptr);
      std::vector<std::string> rows;
      while (sqlite3_step(stmt) == SQLITE_ROW) {
        std::string row = table + ":";
        for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
          // SQLite returns a null pointer for a NULL column, and building a string from that would
          // be undefined. The text is copied at once, since the pointer lapses with the next step.
          const unsigned char* text = sqlite3_column_text(stmt, i);
          row += text ? reinterpret_cast<const char*>(text) : "NULL";
          row += '|';
        }
        rows.push_back(std::move(row));
      }
      sqlite3_finalize(stmt);
      // A SELECT without ORDER BY promises no order, and a restored file may store its rows
      // differently. Sorting within the table makes two dumps comparable.
      std::sort(rows.begin(), rows.end());
      out.insert(out.end(), rows.begin(), rows.end());
    }
    return out;
  }
  // Looks in one directory, not below it, and knows temporary files by their name prefix. A
  // working file under another name would go unnoticed, so the prefix here must change together
  // with the one used for backups.
  std::vector<std::string> temp_files(const fs::path& where) {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(where)) {
      if (entry.path().filename().string().starts_with(".strovant-backup-")) out.push_back(entry.path().string());
    }
    return out;
  }
  // Reads in binary, so the comparison is byte for byte. A file that cannot be opened reads as
  // empty.
  static std::string bytes_of(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Expects a failure. If the call succeeded, the test is marked failed and an empty error comes
  // back, since a successful result has no error to read.
  static IpcError ipc(const AgentResult<void>& result) {
    EXPECT_FALSE(result);
    return result ? IpcError{} : to_ipc_error(result.error());
  }
};

// The cases run in order on one database and build on each other: the first buy makes 600000.SH a
// holding, which the plan, the thesis and the refused entry watch need, and delete_fill removes it
// again. Inserting or moving a case can change the answer of later ones. Refusals announce
// nothing, while several writes that change no row, such as adding a listed symbol again, still
// announce.
TEST_F(WritesTest, EachWriteAnnouncesByItsRule) {
  const store::FillRecord first_buy{0, sym("600000.SH"), day("2024-05-08"), protocol::Side::buy, 100, 1000,
                                    dt("2024-05-08 10:00:00")};
  const protocol::EntryWatchDraft draft{.symbol = sym("601988.SH"), .primary_period = Period::min5,
                                        .trigger_price_scaled = 1000, .invalidation_price_scaled = 900};
  // Set by the insert_fill case and read by update_fill and delete_fill through the reference
  // capture; 0 means that no fill was booked.
  int64_t fill_id = 0;
  struct Case {
    std::string_view name;
    std::function<bool()> run;  // true when the body answered as the case expects (a refusal included)
    bool announced;
  };
  const auto ok = [](const auto& result) { return result.has_value(); };
  // The value_or defaults are picked so that an error fails the case. In \"add_watchlist again\"
  // the expected answer is false, so an error becomes true and the negation turns it into a
  // failure.
  const std::vector<Case> cases = {
      {"record_search_view", [&] { return ok(record_search_view(*rt, sym("600000.SH"))); }, true},
      {"add_watchlist", [&] { return add_watchlist(*rt, sym("600000.SH")).value_or(false); }, true},
      {"add_watchlist again", [&] { return !add_watchlist(*rt, sym("600000.SH")).value_or(true); }, true},
      {"set_watchlist_observed", [&] { return ok(set_watchlist_observed(*rt, sym("600000.SH"), true)); }, true},
      {"reorder_watchlist", [&] { return ok(reorder_watchlist(*rt, std::vector{sym("600000.SH")})); }, true},
      {"reorder_watchlist incomplete", [&] { return !ok(reorder_watchlist(*rt, std::vector<protocol::Symbol>{})); },
       false},
      {"mark_stock_read", [&] { return !mark_stock_read(*rt, sym("600000.SH")).value_or(true); }, true},
      {"mark_all_alerts_read", [&] { return mark_all_alerts_read(*rt).value_or(1) == 0; }, true},
      {"save_settings", [&] { return ok(save_settings(*rt, protocol::AppSettings{})); }, true},
      {"insert_fill", [&] {
         auto booked = insert_fill(*rt, first_buy, std::nullopt, std::nullopt);
         fill_id = booked ? booked->id : 0;
         return fill_id > 0;
       }, true},
      {"insert_fill refused", [&] {
         store::FillRecord odd = first_buy;
         // The same buy with 50 shares instead of 100 is refused.
         odd.shares = 50;
         return !ok(insert_fill(*rt, odd, std::nullopt, std::nullopt));
       }, false},
      {"update_fill", [&] {
         store::FillRecord moved = first_buy;
         // The update finds its row by id; the other fields repeat the booked fill except for the
         // price, which goes from 1000 to 1010.
         moved.id = fill_id;
         moved.price_scaled = 1010;
         return ok(update_fill(*rt, moved));
       }, true},
      {"save_monitor_plan", [&] {
         return ok(save_monitor_plan(*rt, protocol::MonitorPlan{.symbol = sym("600000.SH"), .stop_price_scaled = 900}));
       }, true},
      {"save_monitor_plan not held", [&] {
         auto saved = save_monitor_plan(*rt, protocol::MonitorPlan{.symbol = sym("601988.SH"), .stop_price_scaled = 900});
         // The refusal is checked in the form the shell sees, code and message, so a change of
         // wording shows up here.
         return !saved && to_ipc_error(saved.error()) == IpcError{"not_holding", "仅当前持仓标的需要设置布防计划"};
       }, false},
      {"save_position_thesis", [&] {
         return ok(save_position_thesis(*rt, protocol::PositionThesis{.symbol = sym("600000.SH"), .entry_reason = "r",
                                                                      .updated_at = dt("2024-05-08 10:01:00")}));
       }, true},
      {"activate_entry_watch held", [&] {
         protocol::EntryWatchDraft held = draft;
         held.symbol = sym("600000.SH");
         auto activated = activate_entry_watch(*rt, held, std::nullopt);
         return !activated && to_ipc_error(activated.error()) ==
                                  IpcError{"already_holding", "该标的当前已有持仓，请在持仓档案与布防中管理"};
       }, false},
      {"activate_entry_watch", [&] {
         auto plan = activate_entry_watch(*rt, draft, std::nullopt);
         // The plan carries the runtime clock's 10:15:00, not the exchange clock's 10:14:30 set
         // below.
         return plan && plan->updated_at == dt("2024-05-08 10:15:00");
       }, true},
      {"resume_entry_watch", [&] { return resume_entry_watch(*rt, sym("601988.SH"), std::nullopt).value_or(std::nullopt).has_value(); }, true},
      {"resume_entry_watch without plan", [&] {
         auto plan = resume_entry_watch(*rt, sym("600036.SH"), std::nullopt);
         // The call succeeds with an empty plan: having nothing to resume is an answer, not an
         // error, and it is not announced.
         return plan && !*plan;
       }, false},
      {"delete_entry_watch without plan", [&] { return !delete_entry_watch(*rt, sym("600036.SH"), false).value_or(true); }, false},
      {"delete_entry_watch without plan, clearing", [&] { return !delete_entry_watch(*rt, sym("600036.SH"), true).value_or(true); }, true},
      {"delete_entry_watch", [&] { return delete_entry_watch(*rt, sym("601988.SH"), false).value_or(false); }, true},
      {"delete_fill", [&] { return ok(delete_fill(*rt, fill_id)); }, true},
      {"delete_fill missing", [&] { return !ok(delete_fill(*rt, 999)); }, false},
      {"import_holdings", [&] {
         const store::HoldingsImportRow row{sym("600519.SH"), 100, 170000, day("2024-05-07")};
         return import_holdings(*rt, std::span(&row, 1), protocol::HoldingsImportMode::merge).value_or(0) == 1;
       }, true},
      {"remove_watchlist", [&] { return remove_watchlist(*rt, sym("600000.SH")).value_or(false); }, true},
  };
  clock->set_wall(dt("2024-05-08 10:15:00"));
  {
    // The search view is stamped with the exchange clock, not the computer's.
    auto state = lock_state(*rt);
    // Half a minute behind the wall clock, so a stamp shows which of the two clocks it was taken
    // from.
    state->market_clock.beijing_time = dt("2024-05-08 10:14:30");
  }
  // Subscribed before the first case, so no announcement of the table is missed.
  auto events = rt->events.subscribe();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    const bool succeeded = c.run();
    EXPECT_EQ(succeeded, true) << "the body did not answer as expected";
    // Exactly one announcement per successful write. The count also empties the receiver, so the
    // next case starts from zero.
    EXPECT_EQ(personal_events(events), c.announced ? 1u : 0u);
  }
  auto state = lock_state(*rt);
  auto history = store::load_search_history(state->app_db);
  ASSERT_TRUE(history && history->size() == 1);
  // The search view, written by the first case, bears the exchange clock's time.
  EXPECT_EQ(history->front().viewed_at, dt("2024-05-08 10:14:30"));
}

// Three destinations must be refused: an existing file, whose content must survive, a dangling
// symbolic link and an empty path.
TEST_F(WritesTest, ABackupRefusesAnExistingPathAndLeavesNoTemporaryFile) {
  const fs::path taken = dir.path() / "taken.sqlite";
  // The temporary stream is destroyed at the end of the statement, so the content is on file
  // before the backup runs.
  std::ofstream(taken) << "keep";
  EXPECT_EQ(ipc(backup_app(*rt, taken.string())), (IpcError{"storage_error", "backup path already exists"}));
  EXPECT_EQ(bytes_of(taken), "keep");
  // The link's target does not exist, so an existence test that follows links would call the path
  // free. The link itself must count as taken.
  fs::create_symlink(dir.path() / "nowhere", dir.path() / "dangling");
  EXPECT_EQ(ipc(backup_app(*rt, (dir.path() / "dangling").string())).message, "backup path already exists");
  EXPECT_EQ(ipc(backup_app(*rt, "")).message, "cannot make an empty path absolute");
  EXPECT_TRUE(temp_files(dir.path()).empty());
}

// File-system faults for the backup's publishing step.
int link_errno = 0;
// Stands in for the hard-link call: creates nothing and fails with the errno the test has put into
// link_errno.
int refused_link(const char*, const char*) {
  errno = link_errno;
  return -1;
}
// A destination that another program creates between the check and the publishing.
int raced_link(const char*, const char* to) {
  // The rival file appears first and the link then fails with EPERM, one of the errors that lead
  // to the copy. The copy must therefore be the step that notices the file.
  std::ofstream(to) << "keep";
  errno = EPERM;
  return -1;
}
int writes_left = 0;
// Passes the first writes_left writes to the system and answers the rest with a full disk. With a
// budget of 1 the first chunk lands and the second fails, so the backup has to need more than one
// write for the fault to occur.
ssize_t write_until_full(int fd, const void* data, size_t size) {
  if (writes_left-- > 0) return ::write(fd, data, size);
  errno = ENOSPC;
  return -1;
}

class BackupFaultTest : public WritesTest {
 protected:
  void TearDown() override {
    // The replaced calls do not belong to a runtime, so they would stay in force for later tests.
    // An empty set brings back the real ones.
    set_backup_file_calls({});
    WritesTest::TearDown();
  }
};

// Each of these errors means that hard links are not to be had at this destination, not that the
// destination is wrong. The backup must then succeed by copying, and the copy must be complete
// enough to restore from.
TEST_F(BackupFaultTest, WithoutHardLinksTheBackupIsPublishedByAnExclusiveCopy) {
  watch("600000.SH", true);
  const std::vector<std::string> before = dump_app();
  for (int error : {EPERM, EXDEV, EOPNOTSUPP, ENOSYS}) {  // ENOTSUP is EOPNOTSUPP here
    link_errno = error;
    set_backup_file_calls({.link = refused_link});
    const fs::path backup = dir.path() / fmt::format("no-links-{}.sqlite", error);
    auto made = backup_app(*rt, backup.string());
    ASSERT_TRUE(made) << error << ": " << agent_error_display(made.error());
    EXPECT_TRUE(temp_files(dir.path()).empty()) << error;
    // Exactly read and write for the owner: personal data must not become readable to other users
    // through the copy.
    EXPECT_EQ(fs::status(backup).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    // The restore runs with the real file calls.
    set_backup_file_calls({});
    // Takes a row away, so the restore has something to bring back. The restored row is also what
    // the next round starts from.
    ASSERT_TRUE(remove_watchlist(*rt, sym("600000.SH")));
    auto restored = restore_app(*rt, backup.string());
    ASSERT_TRUE(restored) << error << ": " << agent_error_display(restored.error());
    EXPECT_EQ(dump_app(), before) << error;
  }
}

// Three failures of the publishing step: the disk fills up during the copy, another program takes
// the name first, and the link is denied. No temporary file may remain in any of them, and the
// destination may exist afterwards just when someone else made it.
TEST_F(BackupFaultTest, APublishingCopyThatFailsLeavesNoFileAndAnExistingOneIsKept) {
  const fs::path backup = dir.path() / "usb.sqlite";
  link_errno = EPERM;
  writes_left = 1;
  set_backup_file_calls({.link = refused_link, .write = write_until_full});
  EXPECT_EQ(ipc(backup_app(*rt, backup.string())), (IpcError{"storage_error", std::strerror(ENOSPC)}));
  // One write had already gone into the destination, so the partial copy must have been removed.
  EXPECT_FALSE(fs::exists(backup));
  EXPECT_TRUE(temp_files(dir.path()).empty());

  set_backup_file_calls({.link = raced_link});
  // The error is EEXIST from the exclusive creation, not the EPERM of the link, which shows that
  // the copy was tried and did not overwrite.
  EXPECT_EQ(ipc(backup_app(*rt, backup.string())), (IpcError{"storage_error", std::strerror(EEXIST)}));
  EXPECT_EQ(bytes_of(backup), "keep");
  EXPECT_TRUE(temp_files(dir.path()).empty());

  // A refusal of this one link, not of links as such, fails the backup.
  link_errno = EACCES;
  set_backup_file_calls({.link = refused_link});
  const fs::path other = dir.path() / "denied.sqlite";
  // The link's own error comes through, and no copy was attempted.
  EXPECT_EQ(ipc(backup_app(*rt, other.string())), (IpcError{"storage_error", std::strerror(EACCES)}));
  EXPECT_FALSE(fs::exists(other));
  EXPECT_TRUE(temp_files(dir.path()).empty());
}

// Fills several tables, backs up, changes the data and restores; the dump must then equal the one
// taken before the backup. State held in memory and the announcement are checked too, because
// replacing the database makes both out of date.
TEST_F(WritesTest, ABackupAndARestoreKeepEveryRowWhateverThePathHolds) {
  watch("600000.SH", true);
  ASSERT_TRUE(insert_fill(*rt, store::FillRecord{0, sym("600000.SH"), day("2024-05-08"), protocol::Side::buy, 100,
                                                 1000, dt("2024-05-08 10:00:00")},
                          protocol::MonitorPlan{.symbol = sym("600000.SH"), .stop_price_scaled = 950}, std::nullopt));
  ASSERT_TRUE(save_settings(*rt, protocol::AppSettings{.theme = protocol::Theme::dark, .webhook_url = "http://h"}));
  {
    auto state = lock_state(*rt);
    ASSERT_TRUE(store::append_chat_messages(
        state->app_db, sym("600000.SH"), day("2024-05-08"),
        std::vector{store::NewChatMessage{.display_content = "问", .wire_content = "问",
                                          .created_at = dt("2024-05-08 10:05:00")}}));
  }
  const std::vector<std::string> before = dump_app();

  // Characters a URI or a shell would read as syntax name plain files here.
  const fs::path folder = dir.path() / "备份 a?b#c%20d";
  fs::create_directory(folder);
  // Read as a URI, the name would end at the question mark and %3F would turn into a question
  // mark, so the backup would land in another file.
  const fs::path backup = folder / "个人库 ?mode=rw#x%3F.sqlite";
  ASSERT_TRUE(backup_app(*rt, backup.string()));
  EXPECT_TRUE(fs::exists(backup));
  EXPECT_TRUE(temp_files(folder).empty());
  // A single entry in the folder also rules out journal files and a second file under a shortened
  // name.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);

  ASSERT_TRUE(remove_watchlist(*rt, sym("600000.SH")));
  ASSERT_TRUE(save_settings(*rt, protocol::AppSettings{}));
  {
    auto state = lock_state(*rt);
    // A cursor lives in memory and refers to the old data, so the database dump cannot reveal
    // whether the restore cleared it.
    state->alert_bar_cursors[sym("600000.SH")] = AlertBarCursor{};
  }
  // Proves that the changes show in the dump; otherwise the equality after the restore would mean
  // nothing.
  ASSERT_NE(dump_app(), before);
  // Subscribed after the writes above, so the single event counted below belongs to the restore.
  auto events = rt->events.subscribe();
  const std::string backup_bytes = bytes_of(backup);
  auto restored = restore_app(*rt, backup.string());
  ASSERT_TRUE(restored) << agent_error_display(restored.error());
  EXPECT_EQ(dump_app(), before);
  // Restoring must read the backup and leave its bytes as they were.
  EXPECT_EQ(bytes_of(backup), backup_bytes);
  EXPECT_EQ(personal_events(events), 1u);
  EXPECT_TRUE(lock_state(*rt)->alert_bar_cursors.empty());
}

// The live database has to be recognised under every name tried here: its plain path, a symbolic
// link, a relative path and a hard link. Files with another application ID or a newer schema are
// refused by their own messages.
TEST_F(WritesTest, RestoreRefusesTheLiveFileForeignFilesAndNewerVersions) {
  const std::string live_message = "invalid app backup: cannot restore from the live database";
  EXPECT_EQ(ipc(restore_app(*rt, live_file().string())).message, live_message);
  fs::create_symlink(live_file(), dir.path() / "link.sqlite");
  EXPECT_EQ(ipc(restore_app(*rt, (dir.path() / "link.sqlite").string())).message, live_message);
  EXPECT_EQ(ipc(restore_app(*rt, fs::relative(live_file()).string())).message, live_message);
  // A hard link has its own path with nothing to resolve, so comparing path texts cannot find it;
  // the identity of the file must be compared.
  fs::create_hard_link(live_file(), dir.path() / "hard.sqlite");
  EXPECT_EQ(ipc(restore_app(*rt, (dir.path() / "hard.sqlite").string())).message, live_message);
  // A real database of the same runtime, but not the personal one: the application ID tells them
  // apart.
  EXPECT_EQ(ipc(restore_app(*rt, (dir.path() / "market.sqlite").string())).message,
            "invalid app backup: wrong application ID");
  EXPECT_EQ(ipc(restore_app(*rt, (dir.path() / "missing.sqlite").string())).code, "storage_error");

  const fs::path newer = dir.path() / "newer.sqlite";
  ASSERT_TRUE(backup_app(*rt, newer.string()));
  {
    auto raw = store::Connection::open(newer.string());
    // Raises the version of an otherwise valid backup to 13, so the version is the one reason left
    // to refuse it.
    ASSERT_TRUE(raw && raw->execute_batch("PRAGMA user_version = 13"));
  }
  EXPECT_EQ(ipc(restore_app(*rt, newer.string())).message, "invalid app backup: unsupported app schema version");

  {
    auto state = lock_state(*rt);
    state->running_chats.emplace("r1", RunningChat{});
  }
  // The same file was refused for its version a moment ago. Now the running chat is reported
  // instead, so that check comes before the file's version is judged.
  EXPECT_EQ(ipc(restore_app(*rt, newer.string())), (IpcError{"ai_in_progress", "请在 AI 对话结束后恢复个人库"}));
}

// Builds a version 11 file from the current schema by swapping in the looser entry-watch table.
// The restore must bring it up to date without touching the source.
TEST_F(WritesTest, AnOlderBackupIsMigratedOnACopyNextToTheLiveFile) {
  const fs::path older = dir.path() / "v11.sqlite";
  {
    auto raw = store::Connection::open(older.string());
    ASSERT_TRUE(raw);
    ASSERT_TRUE(raw->execute_batch(std::string(store::app_schema_script())));
    // The release before this one: looser entry-watch plans, version 11.
    ASSERT_TRUE(raw->execute_batch(
        "DROP TABLE entry_watch_plans; CREATE TABLE entry_watch_plans (symbol TEXT PRIMARY KEY, primary_period TEXT "
        "NOT NULL, primary_signal TEXT NOT NULL, nest_period TEXT, trigger_price_scaled INTEGER, "
        "invalidation_price_scaled INTEGER NOT NULL, purpose TEXT NOT NULL, entry_reason TEXT NOT NULL, "
        "target_condition TEXT NOT NULL, invalidation_reason TEXT NOT NULL, status TEXT NOT NULL, source_message_id "
        "INTEGER, triggered_event_id INTEGER, updated_at TEXT NOT NULL) STRICT, WITHOUT ROWID; "
        "PRAGMA application_id = 1398161744; PRAGMA user_version = 11;"));
    // One recognisable row, added after the schema is complete, to find again in the live
    // database.
    ASSERT_TRUE(store::add_watchlist_symbol(*raw, sym("000002.SZ")));
  }
  // Read after the connection's scope has ended, so the bytes are those of the closed file.
  const std::string older_bytes = bytes_of(older);
  auto restored = restore_app(*rt, older.string());
  ASSERT_TRUE(restored) << agent_error_display(restored.error());
  // Unchanged bytes show that the migration did not run on the backup itself.
  EXPECT_EQ(bytes_of(older), older_bytes);
  EXPECT_TRUE(temp_files(dir.path()).empty());
  auto state = lock_state(*rt);
  auto listed = store::query_symbols(state->app_db, store::kWatchlistSymbolsQuery);
  ASSERT_TRUE(listed);
  // The watchlist is exactly that of the backup: a restore replaces the data and does not merge
  // it.
  EXPECT_EQ(*listed, std::vector{sym("000002.SZ")});
}

// First the clearing is refused while the selection sync runs, and nothing may be lost or
// announced. Then it is allowed, and stored bars, cached structure text and the selection status
// go, while live quotes stay.
TEST_F(WritesTest, ClearingTheCacheWaitsForTheSelectionSyncAndKeepsLiveQuotes) {
  store_bars({bar("600000.SH", Period::day, "2024-05-07 15:00:00", 1000, 1000, 1000, 1000)});
  set_quote("600000.SH", "2024-05-08 10:15:00", 1050, 1000, 1060, 990, 1000);
  {
    auto state = lock_state(*rt);
    state->selection.syncing = true;
    state->structure_text_cache[sym("600000.SH")] = StructureTextEntry{};
  }
  auto events = rt->events.subscribe();
  EXPECT_EQ(ipc(clear_market_cache(*rt)),
            (IpcError{"selection_sync_in_progress", "本地选股库正在同步，请等待同步完成后再清理缓存"}));
  EXPECT_EQ(personal_events(events, StateDomain::market), 0u);
  {
    auto state = lock_state(*rt);
    // The bar is still stored after the refusal, so the check comes before the first deletion.
    EXPECT_EQ(store::load_daily_bars(state->market_db, sym("600000.SH"), Period::day, std::nullopt, std::nullopt)->size(), 1u);
    state->selection.syncing = false;
    // Progress left over from a sync that is no longer running. The clearing must reset it, as the
    // comparison with a default status shows.
    state->selection.phase = "indexing";
    state->selection.done = 5;
  }
  // The second round finds an already empty cache and must still succeed and announce once.
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(clear_market_cache(*rt));
    EXPECT_EQ(personal_events(events, StateDomain::market), 1u);
  }
  auto state = lock_state(*rt);
  EXPECT_TRUE(store::load_daily_bars(state->market_db, sym("600000.SH"), Period::day, std::nullopt, std::nullopt)->empty());
  EXPECT_TRUE(state->structure_text_cache.empty());
  EXPECT_EQ(state->selection, protocol::SelectionIndexStatus{});
  // Quotes live in the state, not in the cleared store, and must survive.
  EXPECT_TRUE(state->live_quotes.contains(sym("600000.SH")));
}

}  // namespace
}  // namespace strovant::agent::testing
