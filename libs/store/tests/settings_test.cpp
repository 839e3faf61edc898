/*
 * Checks how application settings are saved to and loaded from the single row of the `settings`
 * table in a temporary app database. Saving is where boards are put in order, stripped of
 * duplicates and refused when empty; loading returns defaults if there is no row, but otherwise
 * reports a bad stored value as an error. The tests compare the loaded struct with the raw
 * columns, and use direct SQL to plant values that a save would not write.
 */
#include "store/settings.hpp"

#include <algorithm>

#include <gtest/gtest.h>

#include "store/database.hpp"
#include "store_testing.hpp"

namespace strovant::store {
namespace {

using protocol::Board;
using testing::exec;
using testing::texts;

class SettingsTest : public ::testing::Test {
 protected:
  // A fatal failure here makes GoogleTest skip the test body, so `conn()` is not reached with an
  // empty optional.
  void SetUp() override {
    auto conn = open_app_db(dir_ / "app.sqlite");
    ASSERT_TRUE(conn) << conn.error().message();
    conn_.emplace(std::move(*conn));
  }
  Connection& conn() { return *conn_; }
  // The angle brackets tell an empty webhook, shown as `<>`, from a null one, shown as `NULL`.
  // Without COALESCE a null would turn the whole joined string into null.
  std::vector<std::string> stored() {
    return texts(conn(),
                 "SELECT id || '|' || theme || '|' || COALESCE('<' || webhook_url || '>', 'NULL') || '|' || "
                 "auto_ai_review || '|' || enabled_boards_json || '|' || desktop_notifications FROM settings");
  }

  // Declared before the connection so that it is destroyed after it: the database is closed before
  // the directory object goes.
  testing::TempDir dir_;
  std::optional<Connection> conn_;
};

TEST_F(SettingsTest, AFreshDatabaseAnswersTheDefaultsAndSavingReplacesEveryColumn) {
  auto fresh = load_settings(conn());
  ASSERT_TRUE(fresh) << fresh.error().message();
  EXPECT_EQ(*fresh, protocol::AppSettings{});
  EXPECT_EQ(fresh->enabled_boards, default_enabled_boards());
  EXPECT_EQ(default_enabled_boards(), (std::vector{Board::sh_main, Board::sz_main, Board::chinext, Board::star}));
  // Loading defaults must not write them; the table still has no row.
  EXPECT_TRUE(stored().empty());

  // The spaces around the webhook are deliberate: they have to come back untrimmed.
  const protocol::AppSettings first{protocol::Theme::dark, "  https://hook.example/a ", false, false,
                                    {Board::star}};
  ASSERT_TRUE(save_settings_row(conn(), first));
  EXPECT_EQ(stored(), std::vector<std::string>{"1|dark|<  https://hook.example/a >|0|[\"star\"]|0"});
  EXPECT_EQ(load_settings(conn()).value(), first);

  // Differs from the first settings in every field, so a column missed by the second save would
  // keep its old value and show up.
  const protocol::AppSettings second{protocol::Theme::light, std::nullopt, true, true, {Board::chinext}};
  ASSERT_TRUE(save_settings_row(conn(), second));
  EXPECT_EQ(stored(), std::vector<std::string>{"1|light|NULL|1|[\"chinext\"]|1"});
  EXPECT_EQ(load_settings(conn()).value(), second);

  // An empty webhook is a value of its own and must not be turned into null on the way through.
  const protocol::AppSettings empty_hook{protocol::Theme::system, "", true, true, {Board::sh_main}};
  ASSERT_TRUE(save_settings_row(conn(), empty_hook));
  EXPECT_EQ(load_settings(conn()).value().webhook_url, std::optional<std::string>(""));
}

TEST_F(SettingsTest, BoardsAreStoredOnceEachInBoardOrderAndAnEmptyListIsRefused) {
  struct Case {
    std::vector<Board> given;
    const char* json;
  };
  const Case cases[] = {
      {{Board::star, Board::sh_main, Board::star}, R"(["sh_main","star"])"},
      {{Board::star, Board::chinext, Board::sz_main, Board::sh_main}, R"(["sh_main","sz_main","chinext","star"])"},
      {{Board::sz_main, Board::sz_main}, R"(["sz_main"])"},
  };
  for (const auto& c : cases) {
    protocol::AppSettings settings;
    settings.enabled_boards = c.given;
    ASSERT_TRUE(save_settings_row(conn(), settings));
    EXPECT_EQ(texts(conn(), "SELECT enabled_boards_json FROM settings"), std::vector<std::string>{c.json});
    auto loaded = load_settings(conn());
    ASSERT_TRUE(loaded);
    std::vector<Board> expected;
    // Walking the default list, which holds all four boards in order, and keeping those given
    // yields the sorted, duplicate-free answer: star, sh_main, star becomes sh_main, star.
    for (Board b : default_enabled_boards()) {
      if (std::ranges::find(c.given, b) != c.given.end()) expected.push_back(b);
    }
    EXPECT_EQ(loaded->enabled_boards, expected);
  }

  // Holds the row left by the last case, so the refused save is shown to leave existing settings
  // alone.
  const auto before = stored();
  protocol::AppSettings none;
  none.theme = protocol::Theme::dark;
  none.enabled_boards.clear();
  auto refused = save_settings_row(conn(), none);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), StoreError::Kind::InvalidInput);
  EXPECT_EQ(refused.error().message(), "至少保留 1 个交易板块权限");
  EXPECT_EQ(stored(), before);
}

TEST_F(SettingsTest, AStoredRowIsReadStrictlyWithoutFallingBack) {
  struct Case {
    const char* update;
    const char* error;
  };
  // The index counts the columns the load reads, from zero. Column 19 in the second message is the
  // closing quote of `nasdaq` within the JSON text.
  const Case cases[] = {
      {"theme = 'Dark'",
       "Conversion error from type Text at index: 0, unknown variant `Dark`, expected one of `system`, `light`, "
       "`dark`"},
      {"enabled_boards_json = '[\"sh_main\",\"nasdaq\"]'",
       "Conversion error from type Text at index: 3, unknown variant `nasdaq`, expected one of `sh_main`, "
       "`sz_main`, `chinext`, `star` at line 1 column 19"},
      {"enabled_boards_json = '{\"a\":1}'",
       "Conversion error from type Text at index: 3, invalid type: map, expected a sequence at line 1 column 0"},
  };
  for (const auto& c : cases) {
    // Puts a valid row in place, since the UPDATE below needs one to change.
    ASSERT_TRUE(save_settings_row(conn(), protocol::AppSettings{}));
    // The CHECKs keep these out; a hand edit that bypassed them is what is simulated.
    exec(conn(), "PRAGMA ignore_check_constraints = ON");
    exec(conn(), std::string("UPDATE settings SET ") + c.update);
    auto loaded = load_settings(conn());
    ASSERT_FALSE(loaded) << c.update;
    EXPECT_EQ(loaded.error().message(), c.error) << c.update;
    // Emptying the table lets the insert after the loop use id 1 again, and that insert runs with
    // the CHECKs back in force.
    exec(conn(), "PRAGMA ignore_check_constraints = OFF; DELETE FROM settings");
  }
  // Stored in a different but valid form: read as stored, neither sorted nor de-duplicated.
  exec(conn(), "INSERT INTO settings (id, theme, enabled_boards_json) VALUES (1, 'light', ' [\"star\", \"star\"] ')");
  auto loaded = load_settings(conn());
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(loaded->enabled_boards, (std::vector{Board::star, Board::star}));
}

}  // namespace
}  // namespace strovant::store
