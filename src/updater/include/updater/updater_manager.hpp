// `UpdaterManager`: the program's one updater. It keeps the update state (the update the last check
// found, the step of a running installation, when the feed was last asked and whether a check runs),
// answers the page's three update commands, runs the background check schedule, and publishes every
// change of the state to the page through its status sink ("strovant://update-status").
//
// The updater is busy while a check waits for the feed or an installation downloads, verifies or
// installs; a check or an installation claims it in the same critical section that tests this, so at
// most one of them runs at a time. A background check goes to the feed only when no check has gone
// there yet, or a day after the start of the last one.
//
// Thread contract: every member may be called from any thread at once. The "updater state" mutex is held
// only for field updates and a snapshot, never across a request, an installation or the sink. `check`,
// `install` and `run_schedule` block for network and disk work; `status` never does. The sink is called
// after the mutex is released, from whichever thread made the change; it must not call back into the
// manager's blocking members.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "agent/error.hpp"
#include "net/http_client.hpp"
#include "runtime/clock.hpp"
#include "runtime/state_mutex.hpp"
#include "updater/feed.hpp"
#include "updater/settings.hpp"
#include "updater/update_status.hpp"

namespace strovant::updater {

// Receives every new status; the shell sends it to the page as "strovant://update-status".
using StatusSink = std::function<void(const UpdateStatus&)>;

class UpdaterManager {
 public:
  static constexpr runtime::Duration kFirstCheckDelay = std::chrono::seconds(12);
  static constexpr runtime::Duration kCheckPeriod = std::chrono::seconds(3'600);
  static constexpr runtime::Duration kBackgroundGap = std::chrono::seconds(86'400);
  static constexpr runtime::Duration kProgressInterval = std::chrono::milliseconds(100);

  UpdaterManager(UpdaterSettings settings, net::HttpClient http, runtime::Clock& clock, StatusSink sink);
  UpdaterManager(const UpdaterManager&) = delete;
  UpdaterManager& operator=(const UpdaterManager&) = delete;

  const std::string& current_version() const { return settings_.current_version; }

  // `update_status`: the current status; never fails, never asks the feed.
  UpdateStatus status();

  // One check: `manual` for `check_app_update` (fails "update_busy" while busy), false for the schedule
  // (answers the current status, with no event, while busy or not yet due). A failed request fails
  // "update_check_failed" and still postpones the next background check by a day.
  std::expected<UpdateStatus, agent::IpcError> check(bool manual);

  // A background check: its failure becomes one line on standard error.
  void run_background_check();

  // `schedule_update_checks`: a background check 12 s from now, then one at every hourly tick (missed
  // ticks are skipped), until `stop` is requested.
  void run_schedule(std::stop_token stop);

  // `install_app_update`: downloads the pending update of exactly `version`, verifies its signature and
  // replaces the executable. The public key is read first: without a valid one nothing is downloaded. The
  // package is held to its announced length and the settings' `max_package_bytes`. Answers once the new executable is in place; the step then stays
  // "installing" and the updater busy until the program is started again.
  std::expected<void, agent::IpcError> install(std::string_view version);

 private:
  struct Inner {
    std::optional<UpdateRecord> pending;
    UpdateStep step;
    std::optional<runtime::Instant> last_check;
    bool checking = false;

    bool busy() const { return checking || step.under_way(); }
  };

  UpdateStatus snapshot(const Inner& inner) const;
  void emit(const UpdateStatus& status) const;
  void set_step(UpdateStep step);
  agent::IpcError fail_installation(std::string code, std::string message);

  const UpdaterSettings settings_;
  const net::HttpClient http_;
  runtime::Clock& clock_;
  const StatusSink sink_;
  runtime::StateMutex<Inner> state_{"updater state"};
};

}  // namespace strovant::updater
