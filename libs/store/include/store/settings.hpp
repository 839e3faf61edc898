// The user's settings: the one row of `settings` in `app.sqlite`.
//
// Until the row is first saved, every read answers the built-in defaults. Once it exists it is read
// strictly: a stored value outside its set fails the read rather than falling back to a default. Runs on
// the caller's application connection; each call is a single statement.
#pragma once

#include <vector>

#include "protocol/enums.hpp"
#include "protocol/symbol.hpp"
#include "protocol/payload_snapshot.hpp"
#include "store/error.hpp"
#include "store/sqlite.hpp"

namespace strovant::store {

// sh_main, sz_main, chinext, star: every board, in board order.
std::vector<protocol::Board> default_enabled_boards();

StoreResult<protocol::AppSettings> load_settings(Connection& conn);

// Stores `settings` as the one row, replacing every column. The boards are stored once each in board order;
// an empty list is refused with "至少保留 1 个交易板块权限" and nothing is written.
StoreResult<void> save_settings_row(Connection& conn, const protocol::AppSettings& settings);

}  // namespace strovant::store
