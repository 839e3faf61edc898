/*
 * Upgrades an application database in place to kAppSchemaVersion and reads a schema's objects back
 * with white space removed from their SQL. The upgrade compares SQLite's user_version with the
 * target, opens an immediate transaction, reads the version again, runs the steps that version
 * needs, then stamps the new number and commits. Tables are created from the application script,
 * so a step yields today's definition of a table rather than the one from the version it upgrades.
 * SQLite errors are rewrapped as StoreError and end the work at the first failure, leaving the
 * transaction uncommitted.
 */
#include "store/migrate.hpp"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "base/invariant.hpp"
#include "base/text.hpp"
#include "base/wire_text.hpp"
#include "protocol/enums.hpp"
#include "store/chat.hpp"
#include "store/database.hpp"
#include "store/schema.hpp"

namespace strovant::store {

namespace {

constexpr std::string_view kUnsupportedVersion = "unsupported app schema version";


StoreResult<void> lift(SqliteResult<void> done) {
  if (!done) return std::unexpected(StoreError(std::move(done.error())));
  return {};
}

StoreResult<void> run(Connection& conn, std::string_view sql) {
  return lift(conn.execute_batch(sql));
}

StoreResult<int64_t> user_version(Connection& conn) {
  auto version = conn.query_one("PRAGMA user_version", [](const Row& row) { return row.integer(0); });
  if (!version) return std::unexpected(StoreError(std::move(version.error())));
  return *version;
}

// The target version itself is excluded, because callers handle an up-to-date file before asking.
// Negative numbers and versions newer than this build are refused.
bool migratable(int64_t version) {
  return version >= 0 && version < kAppSchemaVersion;
}

// The CREATE TABLE statement of `table` in the application script (without its terminating semicolon).
std::string_view script_table_statement(std::string_view table) {
  // The trailing " (" makes the match cover the whole name: looking for "settings" cannot stop at
  // a table whose name merely starts with it.
  const std::string prefix = fmt::format("CREATE TABLE {} (", table);
  std::string_view rest = app_schema_script();
  while (!rest.empty()) {
    // Statements are split at a semicolon followed by a newline, so a semicolon inside a line does
    // not end one. The last piece may lack that ending; `end` is then npos and the piece is the
    // whole remainder.
    const size_t end = rest.find(";\n");
    std::string_view piece = rest.substr(0, end);
    // For a piece of nothing but white space the search gives npos, and the min clamps that to the
    // piece's size, leaving it empty instead of removing past its end.
    piece.remove_prefix(std::min(piece.size(), piece.find_first_not_of(" \t\r\n")));
    if (piece.starts_with(prefix)) return piece;
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 2);
  }
  STROVANT_INVARIANT(false, "app schema defines the table");
  return {};
}

// The script's statement for `table`, made safe to run where the table may already exist. SQLite stores the
// statement without the clause, so the stored text is the script's.
StoreResult<void> create_table_if_missing(Connection& conn, std::string_view table) {
  const std::string_view statement = script_table_statement(table);
  // Swaps the leading "CREATE TABLE " for the guarded form, so "CREATE TABLE monitor_reviews ("
  // becomes "CREATE TABLE IF NOT EXISTS monitor_reviews (". This relies on the statement starting
  // with exactly that prefix, which the search above matched.
  const std::string sql =
      fmt::format("CREATE TABLE IF NOT EXISTS {}", statement.substr(std::string_view("CREATE TABLE ").size()));
  return run(conn, sql);
}

StoreResult<bool> main_table_exists(Connection& conn, std::string_view table) {
  // Looks in `main` only, so a table of the same name in a temporary or attached schema does not
  // count.
  auto exists = conn.query_one("SELECT EXISTS(SELECT 1 FROM main.sqlite_schema WHERE type = 'table' AND name = ?1)",
                               [](const Row& row) { return row.flag(0); }, table);
  if (!exists) return std::unexpected(StoreError(std::move(exists.error())));
  return *exists;
}

// Rebuilds `settings` from the script's definition, keeping the rows' values of `columns`.
StoreResult<void> rebuild_settings(Connection& conn, std::string_view columns) {
  // The old table has to move aside first, since the new one takes its name. Every name in
  // `columns` must exist in both tables; columns left out get the new definition's defaults.
  if (auto done = run(conn, "ALTER TABLE settings RENAME TO previous_settings;"); !done) return done;
  if (auto done = create_schema_table(conn, "settings"); !done) return done;
  return run(conn, fmt::format("INSERT INTO settings ({0}) SELECT {0} FROM previous_settings; "
                               "DROP TABLE previous_settings;",
                               columns));
}

// Structure events of the first release could carry kinds that are no longer signals; they go, together
// with every invalidation recorded for their signal key.
StoreResult<void> purge_unknown_structure_events(Connection& conn) {
  struct Event {
    int64_t id = 0;
    std::string key;
    std::string kind;
  };
  // All structure events are collected before the first delete, so the table is not changed while
  // it is being read.
  auto events = conn.query_all(
      "SELECT id, json_extract(event_json, '$.signal.signal_key'), json_extract(event_json, '$.signal.kind') "
      "FROM daily_stream_events WHERE json_extract(event_json, '$.kind') = 'structure'",
      [](const Row& row) -> SqliteResult<Event> {
        auto id = row.integer(0);
        if (!id) return std::unexpected(std::move(id.error()));
        auto key = row.text(1);
        if (!key) return std::unexpected(std::move(key.error()));
        auto kind = row.text(2);
        if (!kind) return std::unexpected(std::move(kind.error()));
        return Event{*id, std::move(*key), std::move(*kind)};
      });
  if (!events) return std::unexpected(StoreError(std::move(events.error())));
  // One prepared statement serves every event: it removes the event by id and, in the same pass,
  // the invalidation rows carrying its signal key.
  auto remove = conn.prepare(
      "DELETE FROM daily_stream_events WHERE id = ?1 OR (json_extract(event_json, '$.kind') = 'invalidation' "
      "AND json_extract(event_json, '$.signal_key') = ?2)");
  if (!remove) return std::unexpected(StoreError(std::move(remove.error())));
  for (const Event& e : *events) {
    // A kind that still parses as a SignalKind is current, so its event stays.
    if (base::parse_wire_text<protocol::SignalKind>(e.kind)) continue;
    if (auto done = remove->execute(e.id, e.key); !done) return std::unexpected(StoreError(std::move(done.error())));
  }
  return {};
}

StoreResult<bool> chat_messages_has_entry_watch_json(Connection& conn) {
  auto names = conn.query_all("PRAGMA table_info(chat_messages)", [](const Row& row) { return row.text(1); });
  if (!names) return std::unexpected(StoreError(std::move(names.error())));
  return has_entry_watch_json_column(*names);
}

// Steps A to J, each for the versions that lack what it adds.
StoreResult<void> migrate_from(Connection& conn, int64_t v) {
  if (v == 0) {
    // The rows of this table are discarded, not carried over. There is no IF EXISTS, so a version
    // 0 file without the table, such as a blank one, fails here.
    if (auto done = run(conn, "DROP TABLE live_dynamics;"); !done) return done;
    if (auto done = create_schema_table(conn, "live_dynamics"); !done) return done;
    if (auto done = create_schema_table(conn, "ai_reviews"); !done) return done;
    // Existing settings rows get 0, which NOT NULL requires of an added column. Existing messages
    // get NULL in the two new columns, which their CHECKs let through. This must precede the
    // settings rebuild below, which copies auto_ai_review.
    if (auto done = run(conn,
                        "ALTER TABLE settings ADD COLUMN auto_ai_review INTEGER NOT NULL DEFAULT 0 CHECK "
                        "(auto_ai_review IN (0, 1)); ALTER TABLE chat_messages ADD COLUMN finish TEXT CHECK "
                        "(finish IN ('completed', 'tool_called', 'stopped', 'failed')); ALTER TABLE "
                        "chat_messages ADD COLUMN context_json TEXT CHECK (json_valid(context_json));");
        !done) {
      return done;
    }
    if (auto done = purge_unknown_structure_events(conn); !done) return done;
  }
  if (v <= 3) {
    // Only version 3 has enabled_boards_json copied; for versions 0 to 2 the rebuilt table's
    // default fills it.
    const std::string_view columns = v == 3 ? "id, theme, webhook_url, auto_ai_review, enabled_boards_json"
                                            : "id, theme, webhook_url, auto_ai_review";
    if (auto done = rebuild_settings(conn, columns); !done) return done;
  }
  if (v <= 4) {
    if (auto done = create_schema_table(conn, "position_action_fills"); !done) return done;
  }
  if (v <= 5) {
    if (auto done = create_schema_table(conn, "position_thesis"); !done) return done;
  }
  if (v <= 6) {
    if (auto done = run(conn,
                        "ALTER TABLE watchlist ADD COLUMN observed INTEGER NOT NULL DEFAULT 0 CHECK (observed IN "
                        "(0, 1));");
        !done) {
      return done;
    }
  }
  if (v <= 7) {
    // The table may already be there, so both it and its index are created only when missing.
    if (auto done = create_table_if_missing(conn, "monitor_reviews"); !done) return done;
    if (auto done = run(conn,
                        "CREATE INDEX IF NOT EXISTS monitor_reviews_symbol_order ON monitor_reviews (symbol, "
                        "created_at DESC, id DESC);");
        !done) {
      return done;
    }
    // Files from version 3 or earlier were already rebuilt above and pass through here a second
    // time. Because that first rebuild used the script's current definition, the longer column
    // list resolves for them too.
    if (auto done = rebuild_settings(
            conn, "id, theme, webhook_url, auto_ai_review, enabled_boards_json, desktop_notifications");
        !done) {
      return done;
    }
  }
  if (v <= 8) {
    if (auto done = create_table_if_missing(conn, "trend_projections"); !done) return done;
  }
  if (v <= 9) {
    // ALTER TABLE ADD COLUMN has no IF NOT EXISTS form and fails on a duplicate column, hence the
    // check first.
    auto has_column = chat_messages_has_entry_watch_json(conn);
    if (!has_column) return std::unexpected(std::move(has_column.error()));
    if (!*has_column) {
      if (auto done = run(conn,
                          "ALTER TABLE chat_messages ADD COLUMN entry_watch_json TEXT CHECK "
                          "(json_valid(entry_watch_json));");
          !done) {
        return done;
      }
    }
    auto activations = main_table_exists(conn, "entry_watch_activations");
    if (!activations) return std::unexpected(std::move(activations.error()));
    if (!*activations) {
      if (auto done = create_schema_table(conn, "entry_watch_activations"); !done) return done;
    }
  }
  if (v <= 11) {
    // Remembered before the rename and the create, because afterwards the name exists either way
    // and would no longer tell whether there are old rows to copy.
    auto existed = main_table_exists(conn, "entry_watch_plans");
    if (!existed) return std::unexpected(std::move(existed.error()));
    if (*existed) {
      if (auto done = run(conn, "ALTER TABLE entry_watch_plans RENAME TO previous_entry_watch_plans;"); !done)
        return done;
    }
    if (auto done = create_schema_table(conn, "entry_watch_plans"); !done) return done;
    if (*existed) {
      // SELECT * pairs columns by position, so this copy holds only while the old table and the
      // script's definition have the same columns in the same order. A column added to the script
      // needs an explicit list here.
      if (auto done = run(conn,
                          "INSERT INTO entry_watch_plans SELECT * FROM previous_entry_watch_plans; DROP TABLE "
                          "previous_entry_watch_plans;");
          !done) {
        return done;
      }
    }
  }
  // Runs for every migrated version, whichever steps came before; IF EXISTS covers files that lack
  // some of these tables.
  return run(conn, "DROP TABLE IF EXISTS strategy_state; DROP TABLE IF EXISTS featured_pool; DROP TABLE IF EXISTS "
                   "scan_hits;");
}

// Decodes one UTF-8 sequence at the start of `text`: the code point and its length, or none when the bytes
// do not form a well-formed sequence.
std::optional<std::pair<char32_t, size_t>> decode_utf8(std::string_view text) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  // Reads the first byte unconditionally, so `text` must not be empty.
  const unsigned char lead = byte(0);
  if (lead < 0x80) return std::pair{static_cast<char32_t>(lead), size_t{1}};
  size_t length = 0;
  char32_t cp = 0;
  char32_t minimum = 0;
  // The lead byte's high bits give the length and its low bits start the code point. `minimum` is
  // the smallest value that needs this length. For E2 80 89, the lead leaves 0x02, the next byte
  // makes 0x80 and the last 0x2009, with length 3.
  if ((lead & 0xE0) == 0xC0) {
    length = 2, cp = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, cp = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, cp = lead & 0x07, minimum = 0x10000;
  } else {
    return std::nullopt;
  }
  if (text.size() < length) return std::nullopt;
  for (size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (byte(i) & 0x3F);
  }
  // Rejects overlong forms, values past the Unicode range and surrogates. C0 A0, for instance,
  // decodes to 0x20, below the two-byte minimum of 0x80.
  if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  return std::pair{cp, length};
}

}  // namespace

StoreResult<void> migrate_app_schema(Connection& conn) {
  auto first = user_version(conn);
  if (!first) return std::unexpected(std::move(first.error()));
  if (*first == kAppSchemaVersion) return {};
  if (!migratable(*first)) return invalid_input(std::string(kUnsupportedVersion));

  // Immediate takes the write lock at the start, so the version read next cannot be changed by
  // another connection before the commit.
  auto tx = Transaction::begin(conn, TransactionKind::Immediate);
  if (!tx) return std::unexpected(StoreError(std::move(tx.error())));
  // Another process may have migrated the file while this one waited for the write lock.
  auto v = user_version(conn);
  if (!v) return std::unexpected(std::move(v.error()));
  if (*v == kAppSchemaVersion) return {};  // `tx` rolls back the empty transaction
  if (!migratable(*v)) return invalid_input(std::string(kUnsupportedVersion));

  if (auto done = migrate_from(conn, *v); !done) return done;
  if (auto done = run(conn, fmt::format("PRAGMA user_version = {};", kAppSchemaVersion)); !done) return done;
  return lift(tx->commit());
}

// Removes white space everywhere, including between words and inside quoted literals: "CREATE
// TABLE a (b)" becomes "CREATETABLEa(b)". The result suits comparison, not execution. A byte that
// does not begin a well-formed sequence is kept and skipped singly, so the loop always advances.
std::string strip_white_space(std::string_view sql) {
  std::string out;
  out.reserve(sql.size());
  while (!sql.empty()) {
    const auto decoded = decode_utf8(sql);
    const size_t length = decoded ? decoded->second : 1;
    if (!decoded || !base::is_white_space(decoded->first)) out.append(sql.substr(0, length));
    sql.remove_prefix(length);
  }
  return out;
}

StoreResult<std::vector<SchemaObject>> read_schema_objects(Connection& conn, std::string_view schema) {
  // The schema name is an identifier in the statement, not a value: only our own plain names are accepted.
  const bool plain = !schema.empty() && std::all_of(schema.begin(), schema.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || base::is_ascii_digit(c);
  });
  // `plain` is tested first, so front() is not reached for an empty name. A leading digit is
  // refused because an unquoted SQL identifier cannot start with one.
  STROVANT_INVARIANT(plain && !base::is_ascii_digit(schema.front()), "a fixed schema name");
  // Automatic indexes have NULL sql and drop out by the first condition; SQLite's own tables, such
  // as sqlite_sequence, do have sql and need the name test. The ordering makes the result
  // independent of creation order.
  const std::string sql = fmt::format(
      "SELECT type, name, sql FROM {}.sqlite_schema WHERE sql IS NOT NULL AND substr(name, 1, 7) <> 'sqlite_' "
      "ORDER BY type, name",
      schema);
  auto objects = conn.query_all(sql, [](const Row& row) -> SqliteResult<SchemaObject> {
    SchemaObject object;
    auto type = row.text(0);
    if (!type) return std::unexpected(std::move(type.error()));
    auto name = row.text(1);
    if (!name) return std::unexpected(std::move(name.error()));
    auto text = row.text_view(2);
    if (!text) return std::unexpected(std::move(text.error()));
    return SchemaObject{std::move(*type), std::move(*name), strip_white_space(*text)};
  });
  if (!objects) return std::unexpected(StoreError(std::move(objects.error())));
  return std::move(*objects);
}

}  // namespace strovant::store
