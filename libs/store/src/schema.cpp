/*
 * Holds the SQL that creates the app, market and selection tables, along with a list of table
 * names for each set, and hands both out through small accessors. The app and market scripts use
 * plain CREATE TABLE, so they fail on a database that already has those tables; the selection
 * script can be run repeatedly. A single app table can also be created by cutting its statement
 * out of the app script. Scripts and name lists are kept by hand, so a new table has to go into
 * both.
 */
#include "store/schema.hpp"

#include <fmt/format.h>

#include "base/invariant.hpp"

namespace strovant::store {

namespace {

// create_schema_table splits this text, so its layout matters: statements end with a semicolon and
// a newline, tables open with "CREATE TABLE name (", and each trigger stays on one line. A CHECK
// on a nullable column passes for NULL, so thinking_ms >= 0 still allows no value. Triggers make
// alert_dedup and chat_messages append-only. With foreign keys enforced, deleting a fill also
// deletes its stream event and its position_action_fills row. A stream event must carry exactly
// one of JSON, fill or message. The id = 1 checks hold settings and dynamics_day to one row.
constexpr std::string_view kAppSchema = R"sql(CREATE TABLE fills (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  symbol TEXT NOT NULL,
  trade_date TEXT NOT NULL,
  side TEXT NOT NULL CHECK (side IN ('buy', 'sell')),
  shares INTEGER NOT NULL CHECK (shares > 0),
  price_scaled INTEGER NOT NULL CHECK (price_scaled > 0),
  created_at TEXT NOT NULL
) STRICT;
CREATE INDEX fills_symbol_order ON fills (symbol, trade_date, created_at, id);
CREATE INDEX fills_trade_order ON fills (trade_date, created_at, id);
CREATE TABLE watchlist (
  symbol TEXT PRIMARY KEY,
  sort_order INTEGER NOT NULL CHECK (sort_order > 0),
  observed INTEGER NOT NULL DEFAULT 0 CHECK (observed IN (0, 1))
) STRICT, WITHOUT ROWID;
CREATE TABLE search_history (
  symbol TEXT PRIMARY KEY,
  viewed_at TEXT NOT NULL
) STRICT, WITHOUT ROWID;
CREATE INDEX search_recency ON search_history (viewed_at DESC, symbol);
CREATE TABLE dynamics_day (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  trade_date TEXT NOT NULL UNIQUE
) STRICT;
CREATE TABLE monitor_plans (
  symbol TEXT PRIMARY KEY,
  period TEXT NOT NULL CHECK (period IN ('5m', '30m', '1d')),
  stop_price_scaled INTEGER CHECK (stop_price_scaled > 0),
  stop_basis TEXT CHECK (stop_basis IN ('centre_zg', 'breakeven', 'manual')),
  target_price_scaled INTEGER CHECK (target_price_scaled > 0)
) STRICT, WITHOUT ROWID;
CREATE TABLE position_thesis (
  symbol TEXT PRIMARY KEY,
  entry_period TEXT NOT NULL,
  entry_reason TEXT NOT NULL,
  purpose TEXT NOT NULL CHECK (purpose IN ('main_trend', 'swing_t')),
  target_condition TEXT NOT NULL,
  invalid_condition TEXT NOT NULL,
  updated_at TEXT NOT NULL
) STRICT, WITHOUT ROWID;
CREATE TABLE entry_watch_plans (
  symbol TEXT PRIMARY KEY,
  primary_period TEXT NOT NULL CHECK (primary_period IN ('5m', '30m', '1d')),
  primary_signal TEXT NOT NULL CHECK (primary_signal IN ('1B', '2B', 'L2B', '3B', 'any_buy')),
  nest_period TEXT CHECK (nest_period IS NULL OR nest_period IN ('1m', '5m', '30m')),
  trigger_price_scaled INTEGER CHECK (trigger_price_scaled IS NULL OR trigger_price_scaled > 0),
  invalidation_price_scaled INTEGER NOT NULL CHECK (invalidation_price_scaled > 0),
  purpose TEXT NOT NULL CHECK (purpose IN ('main_trend', 'swing_t')),
  entry_reason TEXT NOT NULL,
  target_condition TEXT NOT NULL,
  invalidation_reason TEXT NOT NULL,
  status TEXT NOT NULL CHECK (status IN ('watching', 'opportunity_hit', 'broken')),
  source_message_id INTEGER,
  triggered_event_id INTEGER,
  updated_at TEXT NOT NULL
) STRICT, WITHOUT ROWID;
CREATE TABLE alert_dedup (
  symbol TEXT NOT NULL,
  signal_key TEXT NOT NULL,
  kind TEXT NOT NULL,
  created_at TEXT NOT NULL,
  PRIMARY KEY (symbol, signal_key, kind)
) STRICT, WITHOUT ROWID;
CREATE TRIGGER alert_dedup_no_update BEFORE UPDATE ON alert_dedup BEGIN SELECT RAISE(ABORT, 'alert_dedup is append-only'); END;
CREATE TRIGGER alert_dedup_no_delete BEFORE DELETE ON alert_dedup BEGIN SELECT RAISE(ABORT, 'alert_dedup is append-only'); END;
CREATE TABLE chat_threads (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  symbol TEXT NOT NULL,
  trade_date TEXT NOT NULL,
  UNIQUE (symbol, trade_date)
) STRICT;
CREATE TABLE chat_messages (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  thread_id INTEGER NOT NULL REFERENCES chat_threads (id),
  role TEXT NOT NULL CHECK (role IN ('user', 'assistant')),
  display_content TEXT NOT NULL,
  wire_content TEXT NOT NULL,
  fact_signature TEXT,
  thinking_ms INTEGER CHECK (thinking_ms >= 0),
  position_action_json TEXT CHECK (json_valid(position_action_json)),
  created_at TEXT NOT NULL,
  finish TEXT CHECK (finish IN ('completed', 'tool_called', 'stopped', 'failed')),
  context_json TEXT CHECK (json_valid(context_json)),
  entry_watch_json TEXT CHECK (json_valid(entry_watch_json))
) STRICT;
CREATE INDEX chat_thread_messages ON chat_messages (thread_id, id);
CREATE TRIGGER chat_messages_no_update BEFORE UPDATE ON chat_messages BEGIN SELECT RAISE(ABORT, 'chat_messages is append-only'); END;
CREATE TRIGGER chat_messages_no_delete BEFORE DELETE ON chat_messages BEGIN SELECT RAISE(ABORT, 'chat_messages is append-only'); END;
CREATE TABLE daily_stream_events (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  symbol TEXT NOT NULL,
  trade_date TEXT NOT NULL,
  occurred_at TEXT NOT NULL,
  event_json TEXT CHECK (json_valid(event_json)),
  fill_id INTEGER UNIQUE REFERENCES fills (id) ON DELETE CASCADE,
  message_id INTEGER UNIQUE REFERENCES chat_messages (id),
  CHECK ((event_json IS NOT NULL) + (fill_id IS NOT NULL) + (message_id IS NOT NULL) = 1)
) STRICT;
CREATE INDEX daily_stream_order ON daily_stream_events (symbol, trade_date, occurred_at, id);
CREATE TABLE position_action_fills (
  message_id INTEGER PRIMARY KEY REFERENCES chat_messages (id),
  fill_id INTEGER NOT NULL UNIQUE REFERENCES fills (id) ON DELETE CASCADE
) STRICT;
CREATE TABLE entry_watch_activations (
  message_id INTEGER PRIMARY KEY REFERENCES chat_messages (id),
  symbol TEXT NOT NULL,
  created_at TEXT NOT NULL
) STRICT;
CREATE TABLE live_dynamics (
  symbol TEXT PRIMARY KEY,
  trade_date TEXT NOT NULL REFERENCES dynamics_day (trade_date),
  event_id INTEGER NOT NULL REFERENCES daily_stream_events (id),
  unread INTEGER NOT NULL CHECK (unread IN (0, 1)),
  dynamic_updated_at TEXT NOT NULL
) STRICT, WITHOUT ROWID;
CREATE TABLE ai_reviews (
  event_id INTEGER PRIMARY KEY REFERENCES daily_stream_events (id),
  started_at TEXT NOT NULL
) STRICT;
CREATE TABLE monitor_reviews (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  symbol TEXT NOT NULL,
  trade_date TEXT NOT NULL,
  event_id INTEGER REFERENCES daily_stream_events (id),
  trigger_summary TEXT NOT NULL,
  content TEXT NOT NULL,
  thinking_ms INTEGER CHECK (thinking_ms IS NULL OR thinking_ms >= 0),
  finish TEXT CHECK (finish IS NULL OR finish IN ('completed', 'tool_called', 'stopped', 'failed')),
  automatic INTEGER NOT NULL DEFAULT 0 CHECK (automatic IN (0, 1)),
  created_at TEXT NOT NULL
) STRICT;
CREATE INDEX monitor_reviews_symbol_order ON monitor_reviews (symbol, created_at DESC, id DESC);
CREATE TABLE trend_projections (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  symbol TEXT NOT NULL,
  trade_date TEXT NOT NULL,
  period TEXT NOT NULL CHECK (period IN ('1d', '30m', '5m')),
  price_scale INTEGER NOT NULL CHECK (price_scale > 0),
  anchor_price_scaled INTEGER NOT NULL CHECK (anchor_price_scaled > 0),
  content TEXT NOT NULL,
  spec_json TEXT CHECK (spec_json IS NULL OR json_valid(spec_json)),
  thinking_ms INTEGER CHECK (thinking_ms IS NULL OR thinking_ms >= 0),
  finish TEXT CHECK (finish IS NULL OR finish IN ('completed', 'tool_called', 'stopped', 'failed')),
  created_at TEXT NOT NULL,
  UNIQUE (symbol, trade_date, period)
) STRICT;
CREATE TABLE settings (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  theme TEXT NOT NULL CHECK (theme IN ('system', 'light', 'dark')),
  webhook_url TEXT,
  auto_ai_review INTEGER NOT NULL DEFAULT 1 CHECK (auto_ai_review IN (0, 1)),
  enabled_boards_json TEXT NOT NULL DEFAULT '["sh_main","sz_main","chinext","star"]' CHECK (json_valid(enabled_boards_json)),
  desktop_notifications INTEGER NOT NULL DEFAULT 1 CHECK (desktop_notifications IN (0, 1))
) STRICT;
)sql";

// The names are in the order the script creates the tables, which puts a referenced table ahead of
// those that point to it: fills and chat_messages come before daily_stream_events, and that comes
// before live_dynamics.
constexpr std::string_view kAppTables[] = {
    "fills",
    "watchlist",
    "search_history",
    "dynamics_day",
    "monitor_plans",
    "position_thesis",
    "entry_watch_plans",
    "alert_dedup",
    "chat_threads",
    "chat_messages",
    "daily_stream_events",
    "position_action_fills",
    "entry_watch_activations",
    "live_dynamics",
    "ai_reviews",
    "monitor_reviews",
    "trend_projections",
    "settings",
};

// Rows are keyed by what they describe, not by a generated id. Daily and weekly bars use
// period_start and not dt, so a weekly bar whose dt moves on during the week still meets its
// earlier row. Minute bars have no period_start and use dt itself. The amount may be NULL in both
// bar tables, while the prices and the volume may not. STRICT makes SQLite refuse a value that
// does not fit the column's type.
constexpr std::string_view kMarketSchema = R"sql(CREATE TABLE trade_calendar (
  trade_date TEXT PRIMARY KEY
) STRICT, WITHOUT ROWID;
CREATE TABLE instruments (
  symbol TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  kind TEXT NOT NULL CHECK (kind IN ('stock', 'etf', 'index')),
  price_scale INTEGER NOT NULL CHECK (price_scale > 0)
) STRICT, WITHOUT ROWID;
CREATE TABLE daily_raw (
  symbol TEXT NOT NULL,
  period TEXT NOT NULL CHECK (period IN ('1d', '1w')),
  period_start TEXT NOT NULL,
  dt TEXT NOT NULL,
  open_scaled INTEGER NOT NULL,
  close_scaled INTEGER NOT NULL,
  high_scaled INTEGER NOT NULL,
  low_scaled INTEGER NOT NULL,
  volume_shares INTEGER NOT NULL,
  amount_cents INTEGER,
  PRIMARY KEY (symbol, period, period_start)
) STRICT, WITHOUT ROWID;
CREATE TABLE dividends (
  symbol TEXT NOT NULL,
  ex_date TEXT NOT NULL,
  cash_yuan_per_ten TEXT NOT NULL,
  bonus_shares_per_ten REAL NOT NULL,
  content TEXT NOT NULL,
  PRIMARY KEY (symbol, ex_date)
) STRICT, WITHOUT ROWID;
CREATE TABLE adj_factors (
  symbol TEXT NOT NULL,
  trade_date TEXT NOT NULL,
  adj_factor REAL NOT NULL CHECK (adj_factor > 0),
  PRIMARY KEY (symbol, trade_date)
) STRICT, WITHOUT ROWID;
CREATE TABLE minute_raw (
  symbol TEXT NOT NULL,
  period TEXT NOT NULL CHECK (period IN ('30m', '5m', '1m')),
  dt TEXT NOT NULL,
  open_scaled INTEGER NOT NULL,
  close_scaled INTEGER NOT NULL,
  high_scaled INTEGER NOT NULL,
  low_scaled INTEGER NOT NULL,
  volume_shares INTEGER NOT NULL,
  amount_cents INTEGER,
  PRIMARY KEY (symbol, period, dt)
) STRICT, WITHOUT ROWID;
)sql";

// Covers the tables of kMarketSchema in the same order; the selection tables have their own list.
constexpr std::string_view kMarketTables[] = {
    "trade_calendar", "instruments", "daily_raw", "dividends", "adj_factors", "minute_raw",
};

// IF NOT EXISTS lets this run against a database that already has the tables, but it also leaves
// an existing table as it is, so a changed column here does not reach it. A feature is keyed by
// symbol, period and signal without its stage, so a signal that goes from retest_watch to
// confirmed cannot have a row for each. The last price must be above zero, but the previous close
// may be 0, so code that divides by it has to allow for that.
constexpr std::string_view kSelectionStatements = R"sql(CREATE TABLE IF NOT EXISTS selection_universe (
  symbol TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  price_scale INTEGER NOT NULL CHECK (price_scale > 0),
  last_scaled INTEGER NOT NULL CHECK (last_scaled > 0),
  previous_close_scaled INTEGER NOT NULL CHECK (previous_close_scaled >= 0),
  amount_cents INTEGER NOT NULL CHECK (amount_cents >= 0),
  float_market_value_cents INTEGER,
  exchange_at TEXT NOT NULL
) STRICT, WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS selection_features (
  symbol TEXT NOT NULL,
  period TEXT NOT NULL CHECK (period IN ('1w', '1d', '30m', '5m', '1m')),
  signal TEXT NOT NULL CHECK (signal IN ('1B', '2B', 'L2B', '3B', 'up_leave')),
  stage TEXT NOT NULL CHECK (stage IN ('confirmed', 'retest_ready', 'retest_watch')),
  label TEXT NOT NULL,
  defense_price_scaled INTEGER,
  as_of_dt TEXT NOT NULL,
  PRIMARY KEY (symbol, period, signal)
) STRICT, WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS selection_meta (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
) STRICT, WITHOUT ROWID;
)sql";

// Has to name the same tables as kSelectionStatements.
constexpr std::string_view kSelectionTables[] = {"selection_universe", "selection_features",
                                                 "selection_meta"};

}  // namespace

// The view points at a constant, so it stays valid for the whole run and needs no copy. The script
// holds many statements, so it has to be run as a batch.
std::string_view app_schema_script() {
  return kAppSchema;
}
// A span over the constant array, which likewise lives as long as the program.
std::span<const std::string_view> app_table_names() {
  return kAppTables;
}
// Meant for a database without these tables, since a second run stops at the first CREATE TABLE.
std::string_view market_schema_script() {
  return kMarketSchema;
}
std::span<const std::string_view> market_table_names() {
  return kMarketTables;
}
// Unlike the other two scripts, this one can be run again on a database that already has its
// tables.
std::string_view selection_index_statements() {
  return kSelectionStatements;
}
std::span<const std::string_view> selection_table_names() {
  return kSelectionTables;
}

// Runs only the CREATE TABLE statement for the given app table. Its indexes and triggers are
// separate statements and are not run, so a caller that rebuilds chat_messages this way has to
// restore its append-only triggers as well. The table must not exist yet, or the statement fails
// and the error is returned.
StoreResult<void> create_schema_table(Connection& conn, std::string_view table) {
  // The space and bracket after the name force a whole-name match: "fill" does not match the
  // statement for fills. Starting at CREATE TABLE also passes over indexes and triggers that
  // mention the table.
  const std::string prefix = fmt::format("CREATE TABLE {} (", table);
  std::string_view rest = kAppSchema;
  while (!rest.empty()) {
    // Splitting on a bare semicolon would cut the triggers in two, because their bodies have one
    // before END. That one is followed by a space, so only the end of the statement matches.
    const size_t end = rest.find(";\n");
    // The piece leaves out the closing semicolon. If no separator is left, end is npos and the
    // piece is all the remaining text.
    const std::string_view piece = rest.substr(0, end);
    const size_t start = piece.find_first_not_of(" \t\r\n");
    // A blank piece gives npos, which has to be ruled out first because substr would throw on it.
    if (start != std::string_view::npos && piece.substr(start).starts_with(prefix)) {
      if (auto done = conn.execute_batch(piece); !done)
        return std::unexpected(StoreError(std::move(done.error())));
      return {};
    }
    // Nothing follows the last piece, and adding 2 to npos would wrap around to 1.
    if (end == std::string_view::npos) break;
    // Skips the semicolon and the newline, so the next piece begins at its own first character.
    rest.remove_prefix(end + 2);
  }
  // Reached when no statement matched. An unknown table name counts as a programming error here,
  // not as a StoreError for the caller to handle.
  STROVANT_INVARIANT(false, "app schema defines the table");
  return {};
}

}  // namespace strovant::store
