/*
 * Loads and saves the application settings, which live in a single row with id 1. The enabled
 * boards are stored in that row as a JSON array. Loading falls back to defaults while the row does
 * not exist, and saving creates or overwrites it. One fixed board order serves both the defaults
 * and the saved array.
 */
#include "store/settings.hpp"

#include <algorithm>
#include <array>
#include <string>

#include "base/json_read.hpp"
#include "base/json_write.hpp"
#include "store/codec.hpp"
#include "store/columns.hpp"

namespace strovant::store {

namespace {

// Also the list of boards that can be saved: save_settings_row walks this array, so a board left
// out of it is never written.
constexpr std::array kBoardOrder = {protocol::Board::sh_main, protocol::Board::sz_main, protocol::Board::chinext,
                                    protocol::Board::star};

// The text view borrows SQLite's buffer, so it is parsed here, before the statement moves on.
// Malformed JSON becomes a conversion error that carries the column index.
SqliteResult<std::vector<protocol::Board>> boards_from_sql(const Row& row, int index) {
  auto text = row.text_view(index);
  if (!text) return std::unexpected(std::move(text.error()));
  auto boards = base::read_json_text<std::vector<protocol::Board>>(*text);
  if (!boards) return std::unexpected(row.conversion_error(index, boards.error().to_string()));
  return std::move(*boards);
}

// The indexes follow the column order of the SELECT in load_settings; change both together.
SqliteResult<protocol::AppSettings> settings_row(const Row& row) {
  protocol::AppSettings out;
  return ColumnReader(row)
      .read(0, out.theme, column::enumeration<protocol::Theme>)
      .read(1, out.webhook_url, column::optional_text)
      .read(2, out.auto_ai_review, column::flag)
      .read(3, out.enabled_boards, boards_from_sql)
      .read(4, out.desktop_notifications, column::flag)
      .finish(std::move(out));
}

}  // namespace

std::vector<protocol::Board> default_enabled_boards() {
  return {kBoardOrder.begin(), kBoardOrder.end()};
}

StoreResult<protocol::AppSettings> load_settings(Connection& conn) {
  auto row = conn.query_optional(
      "SELECT theme, webhook_url, auto_ai_review, enabled_boards_json, desktop_notifications FROM settings "
      "WHERE id = 1",
      settings_row);
  if (!row) return std::unexpected(StoreError(std::move(row.error())));
  // No row yet: the defaults are returned without being written, so the table stays empty until
  // the first save.
  if (!*row) {
    protocol::AppSettings defaults;
    defaults.enabled_boards = default_enabled_boards();
    return defaults;
  }
  return std::move(**row);
}

// Overwrites each settings column, so callers must pass complete settings, not just the changed
// fields. An empty board list is refused before anything is written.
StoreResult<void> save_settings_row(Connection& conn, const protocol::AppSettings& settings) {
  if (settings.enabled_boards.empty()) return invalid_input("至少保留 1 个交易板块权限");
  std::string boards;
  base::JsonWriter w(boards);
  w.begin_array();
  // Walking kBoardOrder instead of the input fixes the order and drops duplicates: star, sh_main,
  // star is stored as sh_main, star.
  for (const protocol::Board board : kBoardOrder) {
    if (std::ranges::find(settings.enabled_boards, board) != settings.enabled_boards.end()) w.value(board);
  }
  w.end_array();
  auto done = conn.execute(
      "INSERT INTO settings (id, theme, webhook_url, auto_ai_review, enabled_boards_json, desktop_notifications) "
      "VALUES (1, ?1, ?2, ?3, ?4, ?5) ON CONFLICT (id) DO UPDATE SET theme = excluded.theme, webhook_url = "
      "excluded.webhook_url, auto_ai_review = excluded.auto_ai_review, enabled_boards_json = "
      "excluded.enabled_boards_json, desktop_notifications = excluded.desktop_notifications",
      enum_to_sql(settings.theme), settings.webhook_url, settings.auto_ai_review, boards,
      settings.desktop_notifications);
  if (!done) return std::unexpected(StoreError(std::move(done.error())));
  return {};
}

}  // namespace strovant::store
