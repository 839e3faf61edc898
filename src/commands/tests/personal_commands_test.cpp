// The commands of the user's own data through the table: fills, the account page, plans, settings, the
// watchlist, the tray glance, the selection index and maintenance. Each success is announced once by its
// body; a refusal stores and announces nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "commands_fixture.hpp"
#include "protocol/payload_snapshot.hpp"

namespace strovant::commands::testing {
namespace {

using agent::StateDomain;

// Reads the "code" member of a rejection. An answer whose root is no object, such as null or a
// number, or an object without that member, gives "", so comparing it with an expected code fails
// the check without dereferencing an empty optional.
std::string code_of(const Answer& a) {
  const auto doc = json_of(a);
  const auto code = doc.root().is_object() ? doc.root().find("code") : std::nullopt;
  return code ? std::string(code->as_string()) : "";
}

// GoogleTest builds a new fixture object for each test, so fills, watches and settings made in one
// test must not be relied on in another. The helper puts a holding in place where a test needs
// one.
class PersonalCommandsTest : public CommandsTest {
 protected:
  // Books a buy of 600000.SH on 2024-05-07; the stored fill's id.
  int64_t buy(int64_t shares = 100) {
    // Doubled braces come out of fmt::format as single ones and the lone {} takes the share count;
    // $S passes through untouched for args to replace. The default of 100 shares is the smallest
    // buy the store accepts.
    const Answer a = call("insert_fill", args(fmt::format(
                                             R"({{"fill":{{"id":0,"symbol":$S,"trade_date":"2024-05-07","side":"buy","shares":{},"price_scaled":1000,"created_at":"2024-05-07T10:00:00"}}}})",
                                             shares)));
    EXPECT_TRUE(a.ok) << a.json;
    // A refused buy has already recorded a test failure; returning 0 lets the caller go on without
    // reading an "id" that a rejection lacks.
    return a.ok ? json_of(a).root().find("id")->as_unsigned() : 0;
  }
};

TEST_F(PersonalCommandsTest, FillsAreBookedRewrittenAndDeletedWithOneAnnouncementPerSuccess) {
  drain_events();
  const int64_t id = buy();
  EXPECT_GT(id, 0);
  // Each call counts only the changes since the previous one, so the checks below expect 1, then
  // 0, rather than a running total.
  EXPECT_EQ(state_changes(StateDomain::personal), 1);

  // The positional form is the same record.
  EXPECT_TRUE(call("insert_fill", args(R"({"fill":[0,$S,"2024-05-07","buy",200,1000,"2024-05-07T10:05:00"]})")).ok);
  EXPECT_EQ(state_changes(StateDomain::personal), 1);

  // 150 is above the minimum of 100 but not a multiple of it, so this reaches the step half of the
  // rule.
  const Answer odd = call("insert_fill", args(R"({"fill":[0,$S,"2024-05-07","buy",150,1000,"2024-05-07T10:06:00"]})"));
  EXPECT_EQ(odd, record("storage_error", "600000.SH: buy requires at least 100 shares in steps of 100, got 150"));
  // The 100 and 200 shares booked so far were both bought on this same trade date, so under T+1
  // none of the 300 can be sold that day. Only a fragment of the message is matched, which leaves
  // the rest of its wording free.
  const Answer t1 = call("insert_fill", args(R"({"fill":[0,$S,"2024-05-07","sell",400,1000,"2024-05-07T10:07:00"]})"));
  EXPECT_EQ(code_of(t1), "storage_error") << t1.json;
  EXPECT_NE(t1.json.find("T+1 sell of 400 shares"), std::string::npos) << t1.json;
  EXPECT_EQ(state_changes(StateDomain::personal), 0);

  // Rewrites the first fill from 100 to 300 shares under its own id, then deletes it by that id;
  // together they make the two announcements expected below.
  EXPECT_EQ(call("update_fill", args(fmt::format(R"({{"fill":[{},$S,"2024-05-07","buy",300,1000,"2024-05-07T10:00:00"]}})", id))),
            ok("null"));
  EXPECT_EQ(call("delete_fill", fmt::format(R"({{"id":{}}})", id)), ok("null"));
  EXPECT_EQ(state_changes(StateDomain::personal), 2);
  EXPECT_EQ(call("delete_fill", R"({"id":999})"), record("storage_error", "fill 999 does not exist"));
  EXPECT_EQ(call("update_fill", args(R"({"fill":[999,$S,"2024-05-07","buy",100,1000,"2024-05-07T10:00:00"]})")),
            record("storage_error", "fill 999 does not exist"));
  EXPECT_EQ(state_changes(StateDomain::personal), 0);
}

TEST_F(PersonalCommandsTest, TheAccountPageAndTheMonthCalendarReadTheAskedMonth) {
  buy();
  const Answer page = call("account_page_snapshot", R"({"month":null})");
  ASSERT_TRUE(page.ok) << page.json;
  EXPECT_EQ(keys_of(page), (std::vector<std::string>{"overview", "valuation_complete", "calendar", "calendar_complete",
                                                     "holdings", "fills", "review_messages"}));
  // Leaving "month" out must give the very same answer as an explicit null.
  EXPECT_EQ(call("account_page_snapshot", "{}"), page);
  EXPECT_EQ(json_of(page).root().find("holdings")->size(), 1u);
  EXPECT_TRUE(call("account_page_snapshot", R"({"month":[2024,4]})").ok);
  // Months are refused on both sides of 1 to 12, here with 13 and below with 0, and the message
  // prints the number without padding.
  EXPECT_EQ(call("account_page_snapshot", R"({"month":[2025,13]})"), record("storage_error", "invalid month: 2025-13"));
  EXPECT_EQ(call("daily_pnl_month", R"({"year":2025,"month":0})"), record("storage_error", "invalid month: 2025-0"));
  EXPECT_TRUE(call("daily_pnl_month", R"({"year":2024,"month":5})").ok);
}

TEST_F(PersonalCommandsTest, PlansAndThesesNeedAHoldingAndEntryWatchesNeedNone) {
  const std::string plan = args(R"({"plan":{"symbol":$S,"period":"1d","stop_price_scaled":900,"stop_basis":null,"target_price_scaled":null}})");
  // The same plan text is accepted further down once shares are held, so the holding alone decides
  // this refusal.
  EXPECT_EQ(call("save_monitor_plan", plan), record("not_holding", "仅当前持仓标的需要设置布防计划"));
  EXPECT_EQ(call("save_position_thesis",
                 R"({"thesis":{"symbol":{"exchange":"SH","code":"000300"},"entry_period":"1d","purpose":"main_trend","updated_at":"2024-05-08T10:00:00"}})"),
            record("storage_error", "000300.SH: 指数标的不能保存持仓交易计划"));
  const std::string draft =
      args(R"({"draft":{"symbol":$S,"primary_period":"1d","primary_signal":"2B","invalidation_price_scaled":900}})");
  const Answer watch = call("activate_entry_watch", draft);
  ASSERT_TRUE(watch.ok) << watch.json;
  const auto plan_doc = json_of(watch);
  // The draft names neither purpose nor entry_reason; the stored plan fills in "main_trend" and an
  // empty text.
  EXPECT_EQ(plan_doc.root().find("purpose")->as_string(), "main_trend");
  EXPECT_EQ(plan_doc.root().find("entry_reason")->as_string(), "");
  EXPECT_EQ(plan_doc.root().find("status")->as_string(), "watching");
  drain_events();
  EXPECT_EQ(call("delete_entry_watch", args(R"({"symbol":$S,"clearObserved":false})")), ok("true"));
  EXPECT_EQ(call("delete_entry_watch", args(R"({"symbol":$S,"clearObserved":false})")), ok("false"));
  // Two deletes, one announcement: the second found no watch and changed nothing.
  EXPECT_EQ(state_changes(StateDomain::personal), 1);
  // With clearObserved set the call is announced although it answers false, so the answer tells
  // only whether a watch was removed.
  EXPECT_EQ(call("delete_entry_watch", args(R"({"symbol":$S,"clearObserved":true})")), ok("false"));
  EXPECT_EQ(state_changes(StateDomain::personal), 1);
  // Resuming a symbol whose watch is gone succeeds quietly and announces nothing.
  EXPECT_EQ(call("resume_entry_watch", args(R"({"symbol":$S})")), ok("null"));
  EXPECT_EQ(state_changes(StateDomain::personal), 0);

  ASSERT_TRUE(call("activate_entry_watch", draft).ok);
  drain_events();
  buy();
  EXPECT_EQ(state_changes(StateDomain::personal), 1);
  EXPECT_EQ(call("activate_entry_watch", draft), record("already_holding", "该标的当前已有持仓，请在持仓档案与布防中管理"));
  EXPECT_EQ(call("save_monitor_plan", plan), ok("null"));
  EXPECT_EQ(call("save_position_thesis",
                 args(R"({"thesis":{"symbol":$S,"entry_period":"30m","purpose":"swing_t","updated_at":"2024-05-08T10:00:00"}})")),
            ok("null"));
  // The plan and the thesis count one each; the refused watch before them adds none.
  EXPECT_EQ(state_changes(StateDomain::personal), 2);
}

TEST_F(PersonalCommandsTest, ImportingHoldingsChecksEveryRowFirst) {
  // The two rows differ in share count, so it is the repeated symbol that is refused, not an
  // identical row.
  EXPECT_EQ(call("import_holdings", args(R"({"rows":[[$S,100,1000,"2024-05-07"],[$S,200,1000,"2024-05-07"]],"mode":"merge"})")),
            record("storage_error", "600000.SH: 导入列表中存在重复标的"));
  EXPECT_EQ(call("import_holdings", args(R"({"rows":[{"symbol":$S,"shares":100,"cost_price_scaled":0,"trade_date":"2024-05-07"}],"mode":"merge"})")),
            record("storage_error", "600000.SH: 导入持仓股数与成本价必须大于 0"));
  EXPECT_EQ(state_changes(StateDomain::personal), 0);
  EXPECT_EQ(call("import_holdings", args(R"({"rows":[[$S,100,1000,"2024-05-07"]],"mode":"merge"})")), ok("1"));
  EXPECT_EQ(state_changes(StateDomain::personal), 1);
  // An empty merge leaves the one holding in place, while an empty replace below removes it; both
  // answer 0 because that is the number of rows imported.
  EXPECT_EQ(call("import_holdings", R"({"rows":[],"mode":"merge"})"), ok("0"));
  EXPECT_EQ(json_of(call("account_page_snapshot", "{}")).root().find("holdings")->size(), 1u);
  EXPECT_EQ(call("import_holdings", R"({"rows":[],"mode":"replace"})"), ok("0"));
  EXPECT_EQ(json_of(call("account_page_snapshot", "{}")).root().find("holdings")->size(), 0u);
}

TEST_F(PersonalCommandsTest, TheWatchlistAndSettingsAreAnnouncedOnEverySuccess) {
  drain_events();
  EXPECT_EQ(call("add_watchlist", args(R"({"symbol":$S})")), ok("true"));
  EXPECT_EQ(call("add_watchlist", args(R"({"symbol":$S})")), ok("false"));
  EXPECT_EQ(call("set_watchlist_observed", args(R"({"symbol":$S,"observed":true})")), ok("true"));
  EXPECT_EQ(call("mark_stock_read", args(R"({"symbol":$S})")), ok("false"));
  EXPECT_EQ(call("mark_all_alerts_read", "{}"), ok("0"));
  // All five calls above count, including the repeated add that answered false and the two read
  // marks that found nothing to mark.
  EXPECT_EQ(state_changes(StateDomain::personal), 5);
  // The list must be a full permutation of the watchlist; an empty one omits the symbol added
  // above.
  EXPECT_EQ(call("reorder_watchlist", R"({"symbols":[]})"),
            record("storage_error", "expected every watchlist symbol exactly once"));
  EXPECT_EQ(call("reorder_watchlist", args(R"({"symbols":[$S]})")), ok("null"));
  EXPECT_EQ(call("remove_watchlist", R"({"symbol":{"exchange":"SZ","code":"000001"}})"), ok("false"));
  EXPECT_EQ(call("remove_watchlist", args(R"({"symbol":$S})")), ok("true"));

  EXPECT_EQ(call("save_settings", R"({"settings":{"theme":"dark","auto_ai_review":false,"enabled_boards":[]}})"),
            record("storage_error", "至少保留 1 个交易板块权限"));
  EXPECT_EQ(call("save_settings",
                 R"({"settings":{"theme":"dark","webhook_url":null,"auto_ai_review":false,"enabled_boards":["star","sh_main","star"]}})"),
            ok("null"));
  const auto shell = json_of(call("shell_snapshot", "{}"));
  // The boards sent as star, sh_main, star are stored once each with sh_main first, and the
  // omitted desktop_notifications reads back as true. Passing through AppSettings before comparing
  // makes the text follow that type's own field order.
  EXPECT_EQ(base::to_json(base::read_json<protocol::AppSettings>(*shell.root().find("settings")).value()),
            R"({"theme":"dark","webhook_url":null,"auto_ai_review":false,"desktop_notifications":true,"enabled_boards":["sh_main","star"]})");
}

TEST_F(PersonalCommandsTest, TheTrayGlanceAndTheSelectionIndexAnswerTheirRecords) {
  const Answer glance = call("tray_glance_snapshot", "{}");
  ASSERT_TRUE(glance.ok) << glance.json;
  EXPECT_EQ(keys_of(glance).size(), 12u);
  EXPECT_EQ(json_of(glance).root().find("session_phase")->as_string(), "trading");

  const Answer status = call("selection_index_status", "{}");
  ASSERT_TRUE(status.ok) << status.json;
  EXPECT_EQ(keys_of(status), (std::vector<std::string>{"syncing", "phase", "universe_count", "indexed_count", "done",
                                                       "total", "last_synced_at", "last_error"}));
  EXPECT_EQ(call("scan_selection",
                 R"({"query":{"scope":"all","level_rules":[],"stage":"all","max_defense_pct":0}})"),
            ok("[]"));
}

TEST_F(PersonalCommandsTest, BackupAndRestoreTakeTheUsersPathsAsFiles) {
  buy();
  // The space, '#', '?' and non-ASCII letters matter: in an SQLite URI an unescaped '#' or '?'
  // would end the file name early.
  const auto backup = dir.path() / "备份 #1?.sqlite";
  EXPECT_EQ(call("backup_app", R"({"path":""})"), record("storage_error", "cannot make an empty path absolute"));
  // to_json adds the quotes and escapes, so the templates below leave their placeholder unquoted.
  const std::string at = base::to_json(backup.string());
  EXPECT_EQ(call("backup_app", fmt::format(R"({{"path":{}}})", at)), ok("null"));
  EXPECT_EQ(call("backup_app", fmt::format(R"({{"path":{}}})", at)), record("storage_error", "backup path already exists"));
  // A directory counts as an existing path too, so a backup never lands on either.
  EXPECT_EQ(call("backup_app", fmt::format(R"({{"path":{}}})", base::to_json(dir.path().string()))),
            record("storage_error", "backup path already exists"));

  const Answer foreign =
      call("restore_app", fmt::format(R"({{"path":{}}})", base::to_json((dir.path() / "market.sqlite").string())));
  EXPECT_EQ(code_of(foreign), "storage_error") << foreign.json;
  EXPECT_NE(foreign.json.find("invalid app backup: wrong application ID"), std::string::npos) << foreign.json;

  // Id 1 is the fill booked at the top. Deleting it after the backup means the single fill found
  // at the end can only have come from the restore.
  EXPECT_EQ(call("delete_fill", R"({"id":1})"), ok("null"));
  drain_events();
  EXPECT_EQ(call("restore_app", fmt::format(R"({{"path":{}}})", at)), ok("null"));
  EXPECT_EQ(state_changes(StateDomain::personal), 1);
  EXPECT_EQ(json_of(call("account_page_snapshot", "{}")).root().find("fills")->size(), 1u);
}

TEST_F(PersonalCommandsTest, MaintenanceWaitsForTheSelectionSyncAndTheAiTurns) {
  // The temporary returned by lock_state lasts only to the end of this statement, so the state is
  // not held during the call that follows.
  lock_state(*rt)->selection.syncing = true;
  EXPECT_EQ(call("clear_market_cache", "{}"),
            record("selection_sync_in_progress", "本地选股库正在同步，请等待同步完成后再清理缓存"));
  lock_state(*rt)->selection.syncing = false;
  drain_events();
  EXPECT_EQ(call("clear_market_cache", "{}"), ok("null"));
  EXPECT_EQ(state_changes(StateDomain::market), 1);

  const std::string at = base::to_json((dir.path() / "copy.sqlite").string());
  // A good backup is made first, so the refusal below comes from the running AI turn and not from
  // the file.
  ASSERT_EQ(call("backup_app", fmt::format(R"({{"path":{}}})", at)), ok("null"));
  // The stalled gateway keeps the review's turn unfinished after start_account_review has
  // answered, which is the condition restore_app must refuse.
  gateway.set_chat(strovant::testing::GatewayScript{.stall = true});
  ASSERT_TRUE(call("start_account_review", "{}").ok);
  EXPECT_EQ(call("restore_app", fmt::format(R"({{"path":{}}})", at)),
            record("ai_in_progress", "请在 AI 对话结束后恢复个人库"));
}

}  // namespace
}  // namespace strovant::commands::testing
