/*
 * Runs one monitoring round over the watchlist and held symbols, then announces and delivers the
 * alerts it produced. The database reads and the alert engine run under the state lock;
 * broadcasting and delivery wait until it is released. A TickPass carries the alerts, webhook
 * address and outcome across that boundary, so alerts made before a failure are still delivered.
 */
#include "agent/monitor/tick.hpp"

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "agent/monitor/alert_engine.hpp"
#include "agent/monitor/delivery.hpp"
#include "agent/monitor/tick_memo.hpp"
#include "chan/reading_scope.hpp"
#include "store/monitored_symbols.hpp"
#include "store/settings.hpp"
#include "store/watchlist.hpp"

namespace strovant::agent {

namespace {

constexpr std::string_view kWatchlistSymbolsSql = "SELECT symbol FROM watchlist ORDER BY sort_order, symbol";

struct TickPass {
  std::vector<AlertRecord> alerts;
  std::optional<std::string> webhook_url;
  bool ran = false;  // the date guard let the tick through
  // Starts out as success; a failing step replaces it.
  AgentResult<void> outcome;
};

// Expects the caller to hold the state lock. Outside the latest trade date it returns at once with
// ran still false. All lists and settings are read before the first symbol, so a failure there
// leaves no alerts.
TickPass run_passes(AgentState& state, bool force) {
  TickPass pass;
  if (state.market_clock.beijing_time.date() != state.market_clock.latest_trade_date) return pass;
  pass.ran = true;
  // Moves the shared pass out, so its result must be returned straight away.
  auto fail = [&pass](auto error) {
    pass.outcome = std::unexpected(AgentError(std::move(error)));
    return std::move(pass);
  };

  auto symbols = store::watchlist_and_holding_symbols(state.app_db, state.market_db,
                                                      state.market_clock.latest_trade_date);
  if (!symbols) return fail(symbols.error());
  auto listed = store::query_symbols(state.app_db, kWatchlistSymbolsSql);
  if (!listed) return fail(listed.error());
  auto observed = store::observed_symbols(state.app_db);
  if (!observed) return fail(observed.error());
  auto settings = store::load_settings(state.app_db);
  if (!settings) return fail(settings.error());
  pass.webhook_url = webhook_target(*settings);

  const std::set<protocol::Symbol> watchlist(listed->begin(), listed->end());
  const std::vector<protocol::Symbol> monitored = monitored_symbols(*symbols);
  // The memo keeps the bars of the symbols still monitored only.
  monitor_memo(state).keep_only(monitored);
  for (const protocol::Symbol& symbol : monitored) {
    const AlertPassFlags flags{.in_watchlist = watchlist.contains(symbol),
                               .observed = observed->contains(symbol),
                               .force = force,
                               .auto_ai_review = settings->auto_ai_review,
                               .desktop_notifications = settings->desktop_notifications};
    // Alerts are appended to one list across symbols. The first failing symbol ends the round,
    // keeping the alerts gathered so far and leaving the later symbols untouched.
    if (auto done = run_alert_engine(state, symbol, flags, pass.alerts); !done) {
      pass.outcome = std::move(done);
      return pass;
    }
  }
  return pass;
}

}  // namespace

// Watchlist order comes first, then held symbols not yet seen: a watchlist of A, B and holdings of
// B, C give A, B, C.
std::vector<protocol::Symbol> monitored_symbols(const store::WatchAndHeldSymbols& symbols) {
  std::vector<protocol::Symbol> out;
  std::set<protocol::Symbol> seen;
  for (const auto* list : {&symbols.watchlist, &symbols.held}) {
    for (const protocol::Symbol& s : *list) {
      if (seen.insert(s).second) out.push_back(s);
    }
  }
  return out;
}

// A skipped round counts as success. force also passes into the alert engine, and it makes a
// successful round broadcast even when no alert came up.
AgentResult<void> run_monitor_tick(AgentRuntime& runtime, bool force) {
  TickPass pass;
  {
    // The lock ends with this block, so clients and webhooks are not served while other threads
    // wait for the state.
    auto state = lock_state(runtime);
    // The tick's passes read each symbol's levels through several detectors.
    const chan::ReadingScope scope;
    pass = run_passes(*state, force);
  }
  if (!pass.ran) return {};
  // A failed tick still announces the cards its earlier passes stored.
  if (!pass.alerts.empty() || (force && pass.outcome)) broadcast_state_changed(runtime, StateDomain::personal);
  // Delivery follows the broadcast and runs even when the outcome is an error.
  for (const AlertRecord& alert : pass.alerts) deliver_alert(runtime, alert, pass.webhook_url);
  return pass.outcome;
}

}  // namespace strovant::agent
