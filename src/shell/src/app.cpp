#include "shell/app.hpp"

#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "agent/runtime.hpp"
#include "agent/runtime/loops.hpp"
#include "agent/views/personal.hpp"
#include "agent/views/tray.hpp"
#include "base/log.hpp"
#include "commands/frame.hpp"
#include "host.hpp"
#include "runtime/blocking_pool.hpp"
#include "shell/badge.hpp"
#include "shell/bridge.hpp"
#include "shell/dispatcher.hpp"
#include "shell/instance.hpp"
#include "shell/pump.hpp"
#include "shell/setup.hpp"
#include "shell/tray.hpp"
#include "shell/ui_events.hpp"
#include "updater/settings.hpp"
#include "updater/updater_manager.hpp"

namespace strovant::shell {

namespace {

// The runtime operations the window and the tray use.
class AgentRuntimePort final : public RuntimePort {
 public:
  explicit AgentRuntimePort(agent::SharedRuntime runtime) : runtime_(std::move(runtime)) {}

  agent::AgentResult<TrayState> tray_snapshot() override {
    auto snapshot = agent::tray_snapshot(*runtime_);
    if (!snapshot) return std::unexpected(std::move(snapshot.error()));
    TrayState state;
    state.unread = snapshot->unread_count;
    state.phase = snapshot->session_phase;
    state.status = snapshot->status;
    state.refresh_at = snapshot->refresh_deadline;
    return state;
  }
  agent::AgentResult<uint64_t> mark_all_alerts_read() override { return agent::mark_all_alerts_read(*runtime_); }
  void wake_on_clock_jump() override { agent::wake_on_clock_jump(*runtime_); }

 private:
  agent::SharedRuntime runtime_;
};

// The shell's own operations for its commands and the tray.
class AppShell final : public commands::ShellPort {
 public:
  AppShell(Host& host, EventSink& events) : host_(host), events_(events) {}
  void quit() override { end_process(0); }
  std::expected<void, std::string> show_main_window(
      const std::optional<commands::NavigateTarget>& target) override {
    if (!host_.exists()) return std::unexpected(std::string(kWindowNotFound));
    if (auto st = host_.show_restore_focus(); !st) return st;
    if (target) events_.emit(kNavigateEvent, base::to_json(*target));
    return {};
  }

 private:
  Host& host_;
  EventSink& events_;
};

// The navigation events of the shell's commands go to the bridge, which starts after the commands exist.
struct ForwardingSink final : EventSink {
  EventSink* target = nullptr;
  void emit(std::string_view event, std::string payload) override {
    if (target) target->emit(event, std::move(payload));
  }
};

// The fixed application context — the page's files, decompressed — built on a thread named "context
// creation" with an 8 MiB stack while start-up waits; none, with the line already written, on failure.
std::optional<AssetStore> build_app_context(std::span<const EmbeddedAsset> assets) {
  struct Job {
    std::span<const EmbeddedAsset> assets;
    std::expected<AssetStore, std::string> result = std::unexpected(std::string());
  } job{assets};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8u << 20);
  pthread_t thread;
  const int created = pthread_create(
      &thread, &attr,
      +[](void* data) -> void* {
        pthread_setname_np(pthread_self(), "context creati");  // the kernel keeps 15 characters
        auto* j = static_cast<Job*>(data);
        j->result = AssetStore::decode(j->assets);
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (created != 0) {
    base::write_log_line("unable to create thread with 8MiB stack");
    return std::nullopt;
  }
  pthread_join(thread, nullptr);
  if (!job.result) {
    base::log_line("Strovant: the generated application context failed during creation: {}",
                   job.result.error());
    return std::nullopt;
  }
  return std::move(*job.result);
}

void print_launch_address(const std::string& launch) {
  std::printf("Strovant is serving its page. Open this address in a browser (it works once):\n%s\n", launch.c_str());
  std::fflush(stdout);
}

// A second start on a data directory in use: the running instance comes forward (its window, or a fresh
// launch address when it runs headless) and this start ends with 0; 1 when nobody answers.
int hand_over(const EnvLookup& env, const std::string& refusal) {
  auto dir = data_directory(env);
  auto answer = dir ? ask_running_instance(*dir, std::chrono::seconds(10))
                    : std::unexpected(agent::agent_error_display(dir.error()));
  if (answer && answer->starts_with("launch ")) {
    print_launch_address(answer->substr(7));
    return 0;
  }
  if (answer && *answer == "shown") {
    base::log_line("Strovant is already running with the data directory {}; its window was brought forward",
                   dir->empty() ? std::string(".") : dir->string());
    return 0;
  }
  base::write_log_line(refusal);
  base::log_line("Strovant: the running instance did not come forward: {}",
                 answer ? answer->substr(answer->starts_with("error ") ? 6 : 0) : answer.error());
  return 1;
}

bool has_display() {
  const char* x = std::getenv("DISPLAY");
  const char* w = std::getenv("WAYLAND_DISPLAY");
  return (x && *x) || (w && *w);
}

}  // namespace

int run_app(int argc, char** argv, std::span<const EmbeddedAsset> assets) {
  bool headless = !has_display();
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--headless") == 0) headless = true;
  }
  auto store = build_app_context(assets);
  if (!store) return 101;
  const EnvLookup env = process_env();
  auto seams = read_test_seams(env);
  if (!seams) {
    base::write_log_line(seams.error());
    return 2;
  }

  std::unique_ptr<Host> host;
  if (!headless) {
    host = make_gtk_host(argc, argv);
    if (!host) base::write_log_line("Strovant: the display cannot be opened; running headless");
  }
  if (!host) {
    // Signals end a headless run cleanly; blocked before any thread starts so only the loop receives them.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    host = make_headless_host();
  }

  auto setup_failed = [](std::string_view text) {
    base::log_line("Failed to setup app: error encountered during setup hook: {}", text);
    return 101;
  };

  std::optional<InstanceLock> lock;
  auto prepared = set_up(env, *seams, lock);
  if (!prepared) {
    if (prepared.error().kind == SetupFailure::already_running) return hand_over(env, prepared.error().text);
    return setup_failed(prepared.error().text);
  }

  // Everything below lives until the process ends through `end_process`; nothing is torn down.
  const agent::SharedRuntime runtime = prepared->runtime;
  auto* pool = new runtime::BlockingPool(4, 64);
  auto* shell_events = new ForwardingSink;
  auto* shell = new AppShell(*host, *shell_events);
  auto feed = updater::make_feed_client();
  if (!feed)
    return setup_failed(fmt::format("the update feed's client cannot be built: {}", feed.error().message));
  auto* updates = new updater::UpdaterManager(updater::release_settings(), std::move(*feed), *runtime->clock,
                                              [shell_events](const updater::UpdateStatus& status) {
                                                shell_events->emit(kUpdateStatusEvent, base::to_json(status));
                                              });
  commands::Services services{runtime, updates, pool, shell};
  auto* dispatcher = new Dispatcher(services, *host);
  // The port of the last run, so the page's origin and its web storage stay the same.
  const std::optional<uint16_t> kept_port = read_bridge_port(prepared->data_dir);
  auto started = Bridge::start(
      std::move(*store),
      [dispatcher](std::string_view name, std::string body, commands::Reply reply) {
        return dispatcher->start(name, std::move(body), std::move(reply));
      },
      kept_port.value_or(0));
  if (!started) return setup_failed(started.error());
  Bridge* bridge = started->release();
  shell_events->target = &bridge->events();
  if (bridge->port() != kept_port) {
    if (auto kept = keep_bridge_port(prepared->data_dir, bridge->port()); !kept) {
      base::log_line("Strovant bridge port: {}", kept.error());
    }
  }
  // A later start on this data directory hands over to this one.
  auto channel = InstanceChannel::listen(prepared->data_dir, [shell, bridge, h = host.get()]() -> std::string {
    if (!h->exists()) return "launch " + bridge->launch_url();
    if (auto st = shell->show_main_window(std::nullopt); !st) return "error " + st.error();
    return "shown";
  });
  if (!channel) base::log_line("Strovant: a second start cannot hand over to this one: {}", channel.error());
  if (channel) channel->release();

  auto* runtime_port = new AgentRuntimePort(runtime);
  // The tray's receiver is subscribed before its first snapshot, so no later change is missed.
  auto tray_rx = std::make_shared<runtime::BroadcastReceiver<agent::AgentEvent>>(runtime->events.subscribe());
  auto snapshot = runtime_port->tray_snapshot();
  if (!snapshot) return setup_failed(agent::agent_error_display(snapshot.error()));
  const int kind = tray_icon_kind(snapshot->status == protocol::TrayStatus::offline, snapshot->unread);
  TrayActions actions{[shell](const std::optional<commands::NavigateTarget>& t) -> Status {
                        return shell->show_main_window(t);
                      },
                      [] { end_process(0); }, runtime_port};
  const bool tray = host->build_tray(tray_tooltip_text(*snapshot), snapshot->unread > 0, kind, actions);
  if (host->exists()) {
    if (auto st = host->set_badge(snapshot->unread); !st) return setup_failed(st.error());
  }
  host->on_focus([runtime_port, h = host.get()] {
    runtime_port->wake_on_clock_jump();
    auto s = runtime_port->tray_snapshot();
    if (!s) return;
    if (auto st = h->set_badge(s->unread); !st) base::log_line("Strovant window main: {}", st.error());
  });

  if (tray) {
    auto* refresher = new TrayRefresher(*host, *host, *runtime_port, *snapshot, kind);
    std::thread([tray_rx, refresher, runtime] {
      run_tray_loop(*tray_rx, *runtime->clock, *refresher, tray_refreshes_for);
    }).detach();
  }
  {
    auto pump_rx =
        std::make_shared<runtime::BroadcastReceiver<agent::AgentEvent>>(runtime->events.subscribe());
    auto* pump = new EventPump(bridge->events(), *host, host->exists() ? host.get() : nullptr);
    std::thread([pump_rx, pump, runtime] {
      run_event_pump(*pump_rx, *runtime->clock, *pump, feed_agent_event);
    }).detach();
  }
  std::thread([updates] { updates->run_schedule(std::stop_token()); }).detach();
  // The agent's background loops (market poll, poll on tick, history refresh, selection schedule) live as
  // long as the process; it ends with `_exit`, so their handle is never destroyed.
  agent::start_background_loops(runtime).release();

  const std::string launch = bridge->launch_url();
  if (host->exists()) {
    host->open_page(launch, bridge->origin());
  } else {
    print_launch_address(launch);
  }
  host.release()->run();
  end_process(0);  // not reached: the loop ends the process itself
}

}  // namespace strovant::shell
