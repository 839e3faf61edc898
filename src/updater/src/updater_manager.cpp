/*
 * Runs update checks and installations over one locked state. check and install claim that state
 * under the lock, let go of it for the slow network and disk work, and take it again to record the
 * outcome. Changes are copied into a snapshot while the lock is held and sent to the sink after it
 * is dropped. install accepts only the version an earlier check left pending, then downloads,
 * verifies and writes it in that order. run_schedule repeats background checks until it is told to
 * stop.
 */
#include "updater/updater_manager.hpp"

#include <exception>
#include <thread>
#include <utility>

#include "base/log.hpp"
#include "updater/installer.hpp"
#include "updater/signature.hpp"

namespace strovant::updater {

namespace {

agent::IpcError ipc_error(std::string_view code, std::string message) {
  return agent::IpcError{.code = std::string(code), .message = std::move(message)};
}

// An exception_ptr can only be looked into by rethrowing it. The pointer must not be null.
std::string describe(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown failure";
  }
}

}  // namespace

UpdaterManager::UpdaterManager(UpdaterSettings settings, net::HttpClient http, runtime::Clock& clock, StatusSink sink)
    : settings_(std::move(settings)), http_(std::move(http)), clock_(clock), sink_(std::move(sink)) {}

// The caller must hold the state lock, as inner is a reference into the guarded state. The result
// is a copy and can be used after unlocking.
UpdateStatus UpdaterManager::snapshot(const Inner& inner) const {
  UpdateStatus status{.current_version = settings_.current_version, .checking = inner.checking, .available = {},
                      .step = inner.step};
  if (inner.pending) {
    const UpdateRecord& p = *inner.pending;
    status.available = AvailableUpdate{.version = p.version, .notes = p.notes, .pub_date = {}};
    if (p.pub_date) status.available->pub_date = pub_date_text(*p.pub_date);
  }
  return status;
}

// Called with the lock released, so a sink that asks for the status again does not block on it.
void UpdaterManager::emit(const UpdateStatus& status) const {
  if (!sink_) return;
  try {
    sink_(status);
  } catch (...) {
    // An event the page cannot receive changes nothing.
  }
}

void UpdaterManager::set_step(UpdateStep step) {
  UpdateStatus status;
  {
    auto inner = state_.lock();
    inner->step = std::move(step);
    status = snapshot(*inner);
  }
  emit(status);
}

UpdateStatus UpdaterManager::status() {
  auto inner = state_.lock();
  return snapshot(*inner);
}

std::expected<UpdateStatus, agent::IpcError> UpdaterManager::check(bool manual) {
  UpdateStatus claimed;
  {
    auto inner = state_.lock();
    if (inner->busy()) {
      // A person who asked is told why nothing happens; a background check just gets the current
      // status.
      if (manual) return std::unexpected(ipc_error("update_busy", "正在检查或安装更新，请稍候"));
      return snapshot(*inner);
    }
    const runtime::Instant now = clock_.mono_now();
    // With no earlier check there is no gap to respect, so the first one goes ahead. Manual checks
    // ignore the gap but still restart it.
    if (!manual && inner->last_check && now - *inner->last_check < kBackgroundGap) return snapshot(*inner);
    // The start of the attempt is what counts: a failed check also waits a day in the background.
    inner->checking = true;
    inner->last_check = now;
    // Clears the message of an earlier failure, so it is not shown beside the new attempt.
    if (inner->step.kind == UpdateStep::Kind::failed) inner->step = UpdateStep::idle();
    claimed = snapshot(*inner);
  }
  emit(claimed);

  // The lock is not held during the request, so status() still answers; the checking flag marks
  // the work as taken.
  auto found = fetch_update(http_, FeedRequest{.endpoint = settings_.endpoint,
                                               .current_version = settings_.current_version,
                                               .platform = settings_.platform,
                                               .timeout = settings_.check_timeout});

  UpdateStatus after;
  {
    auto inner = state_.lock();
    inner->checking = false;
    // Success replaces the pending update with whatever the feed gave. A failed check leaves an
    // earlier offer in place, still installable.
    if (found) {
      inner->pending = std::move(*found);
      inner->step = UpdateStep::idle();
    }
    after = snapshot(*inner);
  }
  emit(after);
  if (!found) return std::unexpected(ipc_error("update_check_failed", "无法连接更新服务：" + found.error()));
  return after;
}

void UpdaterManager::run_background_check() {
  // Nobody waits for this result, so a failure goes to the log and does not end the schedule.
  if (auto result = check(false); !result) {
    base::log_line("Strovant background update check skipped: {}", result.error().message);
  }
}

void UpdaterManager::run_schedule(std::stop_token stop) {
  if (!clock_.sleep_for(kFirstCheckDelay, stop)) return;
  run_background_check();
  // The next tick is counted from the end of the first check. Later ticks stay on that grid: if a
  // check due at T ends at T + 2.5 periods, the next one is due at T + 3.
  runtime::Instant next = clock_.mono_now() + kCheckPeriod;
  while (clock_.sleep_until(next, stop)) {
    run_background_check();
    // Ticks missed while a check ran (or the machine slept) are skipped, not caught up in a burst.
    const runtime::Instant now = clock_.mono_now();
    while (next <= now) next += kCheckPeriod;
  }
}

agent::IpcError UpdaterManager::fail_installation(std::string code, std::string message) {
  // The message is copied into the step before it is moved into the error, so the status event and
  // the returned error say the same.
  set_step(UpdateStep::failed(message));
  return ipc_error(code, std::move(message));
}

std::expected<void, agent::IpcError> UpdaterManager::install(std::string_view version) {
  if (!may_self_update(settings_.package_kind)) {
    return std::unexpected(ipc_error("update_not_installed", "请从正式安装的 Pellion 应用程序包内执行自动升级"));
  }
  UpdateRecord update;
  UpdateStatus claimed;
  {
    auto inner = state_.lock();
    if (inner->busy()) return std::unexpected(ipc_error("update_busy", "更新任务正在进行中"));
    // The caller names the version it was shown; if a later check has changed the offer, the
    // install is refused rather than given another version.
    if (!inner->pending || inner->pending->version != version) {
      return std::unexpected(ipc_error("update_unavailable", "未找到对应版本的待安装更新，请重新检查更新"));
    }
    // A copy, because the pending record may only be read under the lock and the download runs
    // without it.
    update = *inner->pending;
    inner->step = UpdateStep::downloading(0, std::nullopt);
    claimed = snapshot(*inner);
  }
  emit(claimed);

  // Without a valid key no package could ever verify: nothing is downloaded.
  auto key = parse_public_key(settings_.public_key);
  if (!key) {
    return std::unexpected(fail_installation("update_download_failed", "更新包下载或签名校验失败：" + key.error()));
  }

  uint64_t downloaded = 0;
  runtime::Instant last_progress = clock_.mono_now();
  const DownloadHandlers handlers{
      .on_chunk =
          [&](uint64_t length, std::optional<uint64_t> total) {
            downloaded += length;
            const bool complete = total && downloaded == *total;
            // Limits how often chunks cause an event, but always reports the one that reaches the
            // announced total. Without a total, only the interval counts.
            if (clock_.mono_now() - last_progress >= kProgressInterval || complete) {
              set_step(UpdateStep::downloading(downloaded, total));
              last_progress = clock_.mono_now();
            }
          },
      .on_complete = [&] { set_step(UpdateStep::verifying()); }};
  auto package = download_package(http_, update, settings_.download_timeout, handlers, settings_.max_package_bytes);

  // The whole package is checked in memory before any byte of it reaches the disk.
  std::expected<void, std::string> verified;
  if (!package) {
    verified = std::unexpected(std::move(package.error()));
  } else if (auto comment = verify_package(*key, update.signature, *package); !comment) {
    verified = std::unexpected(std::move(comment.error()));
  } else if (!states_version(*comment, update.version)) {
    verified = std::unexpected("the signature does not state version " + update.version);
  }
  if (!verified) {
    return std::unexpected(
        fail_installation("update_download_failed", "更新包下载或签名校验失败：" + verified.error()));
  }

  set_step(UpdateStep::installing());
  std::expected<void, std::string> installed;
  std::exception_ptr failure;
  try {
    // An exception that leaves a thread's function ends the process, so the worker catches its own
    // and hands it over. The join makes it sound to lend locals by reference and to read both
    // results afterwards.
    std::thread worker([&] {
      try {
        installed = install_package(settings_.executable, *package);
      } catch (...) {
        failure = std::current_exception();
      }
    });
    worker.join();
  } catch (...) {
    failure = std::current_exception();  // no worker could be started
  }
  if (failure) {
    return std::unexpected(fail_installation("update_install_failed", "安装线程异常终止：" + describe(failure)));
  }
  if (!installed) {
    return std::unexpected(fail_installation("update_install_failed", "安装更新包失败：" + installed.error()));
  }
  // On success the step stays at installing and the pending record is kept; no restart is started
  // here.
  return {};
}

}  // namespace strovant::updater
