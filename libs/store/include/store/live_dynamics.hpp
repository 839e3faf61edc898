// Monitor cards and the live dynamics of the current trading day.
//
// A monitor card (a structure or defence entry of the daily stream) is recorded at most once per
// (symbol, signal key, kind), for good: `alert_dedup` is append-only. Each symbol's latest card of the
// dynamics day is its live dynamic (`live_dynamics`), unread until marked read. The dynamics day
// (`dynamics_day`) only moves forward, and every move clears all live dynamics in the same transaction.
// An invalidation ends a card once per symbol, day and key and removes the live dynamic pointing at it.
//
// Cards and invalidations are taken only during the trading-hours window, 09:15:00 to 15:00:00 of the day,
// both ends included (15:00:00.001 is outside). Runs on the caller's application connection.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "base/date_time.hpp"
#include "protocol/market.hpp"
#include "protocol/payload_signal.hpp"
#include "protocol/symbol.hpp"
#include "store/error.hpp"
#include "store/rows.hpp"
#include "store/sqlite.hpp"
#include "store/stream_event.hpp"

namespace strovant::store {

// The identity under which a card is recorded once.
struct AlertDedupKey {
  protocol::Symbol symbol;
  std::string signal_key;
  std::string kind;
  base::DateTime created_at;  // the card's own trigger time
  friend bool operator==(const AlertDedupKey&, const AlertDedupKey&) = default;
};

// One symbol's live dynamic with the entry it points at.
struct LiveDynamicRow {
  protocol::Symbol symbol;
  base::Date trade_date;
  int64_t event_id = 0;
  base::DateTime dynamic_updated_at;
  DailyStreamEventKind event;
  bool unread = false;
  friend bool operator==(const LiveDynamicRow&, const LiveDynamicRow&) = default;
};

// What a roll of the dynamics day did.
struct DynamicsDayRoll {
  bool proceed = false;  // the dynamics day is now the asked day
  int64_t deleted = 0;   // live dynamics cleared by the move
  friend bool operator==(const DynamicsDayRoll&, const DynamicsDayRoll&) = default;
};

// True when the time of day of `at` lies in 09:15:00..=15:00:00.
bool in_trading_window(const base::DateTime& at);

// Records `card` (a structure or defence entry) in one transaction: the day roll to the card's date, the
// de-duplication row, the stream entry and the live dynamic (replaced only by a card that is not older).
// The new entry's id, or none when the card is outside the window, of a day before the dynamics day, or
// already recorded; then nothing is kept. Another kind of entry is refused with "expected a monitor card".
StoreResult<std::optional<int64_t>> record_monitor_card(Connection& conn, const AlertDedupKey& key,
                                                        const DailyStreamEventKind& card);

// Records the end of the card `entry` once per symbol, trade date and key, removing the live dynamic that
// points at it. False, without touching the database, when the keys differ, `invalidated_at` is before the
// card's trigger time, on another day than the entry or outside the window, or when it was recorded before.
StoreResult<bool> record_invalidation_event(Connection& conn, const StreamEventRow& entry,
                                            const protocol::SignalInvalidation& invalidation);

// Moves the dynamics day forward to `day`, clearing every live dynamic first; a later stored day is kept and
// does not proceed. Runs inside the caller's transaction.
StoreResult<DynamicsDayRoll> roll_dynamics_day(Connection& conn, base::Date day);

// On a trading day from 09:15:00 on, rolls the dynamics day to the clock's date in its own transaction and
// answers how many live dynamics it cleared; otherwise 0 without touching the database.
StoreResult<int64_t> reset_dynamics_day(Connection& conn, const protocol::MarketClock& clock);

StoreResult<bool> mark_symbol_read(Connection& conn, const protocol::Symbol& symbol);
StoreResult<int64_t> mark_all_read(Connection& conn);

// Removes `symbol`'s live dynamics that point at entry-watch alerts ("observation_reached",
// "watch_invalidated"); those of structure cards and of holding alerts stay. Runs in the caller's
// transaction when it has one.
StoreResult<int64_t> delete_entry_watch_dynamics(Connection& conn, const protocol::Symbol& symbol);

// Every live dynamic, by symbol.
StoreResult<std::map<protocol::Symbol, LiveDynamicRow>> load_live_dynamics(Connection& conn);
// The live dynamics of `trade_date`, newest first, then by symbol.
StoreResult<std::vector<LiveDynamicRow>> load_live_dynamics_of_day(Connection& conn, base::Date trade_date);

// symbol, trade_date, event_id, dynamic_updated_at, event_json, unread
SqliteResult<LiveDynamicRow> live_dynamic_row(const Row& row);

}  // namespace strovant::store
