// The window, the tray and the desktop notifications on GTK 3, WebKitGTK 4.1, an ayatana app indicator
// and libnotify. Every GTK call happens on the main thread: calls from other threads are handed over with
// `g_main_context_invoke` and wait for their answer.
//
// What Linux trays cannot do is done the nearest way: an app indicator has no left-click event (the host
// opens the menu on any click), so its middle-click "secondary activate" opens the window; it has no hover
// tooltip, so its title is "Pellion"; it shows icons by file name, so the three drawn images are written
// as PNG files into a private folder and swapped by name. The taskbar badge has no overlay slot on GTK:
// it is drawn into the window's icon, and the count also goes out as the launcher-entry signal that docks
// read (for the desktop entry "app.strovant.pellion.desktop"; without a session bus it is skipped).
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdint>
#include <future>
#include <thread>

#include <fmt/format.h>

#include "base/log.hpp"
#include "host.hpp"
#include "shell/badge.hpp"
#include "shell/setup.hpp"

namespace strovant::shell {

namespace {

GdkPixbuf* pixbuf_of(const RgbaImage& image) {
  GBytes* bytes = g_bytes_new(image.pixels.data(), image.pixels.size());
  GdkPixbuf* p = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
                                           static_cast<int>(image.height), static_cast<int>(image.width * 4));
  g_bytes_unref(bytes);
  return p;
}

// The window icon with the badge in its lower right corner (none at 0).
RgbaImage window_icon(uint64_t unread) {
  RgbaImage icon = rasterize_tray_icon(0);
  const RgbaImage badge = draw_unread_badge(unread);
  if (badge.pixels.empty()) return icon;
  const uint32_t off = kTrayIconSize - kBadgeSize;
  for (uint32_t y = 0; y < kBadgeSize; ++y) {
    for (uint32_t x = 0; x < kBadgeSize; ++x) {
      const auto px = badge.at(x, y);
      if (px[3] == 0) continue;
      const size_t i = ((y + off) * kTrayIconSize + x + off) * 4;
      std::copy(px.begin(), px.end(), icon.pixels.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
  return icon;
}

// The session bus, or none when the desktop has none.
GDBusConnection* session_bus() {
  static GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  return bus;
}

// Whether a tray host shows app indicators now: the session bus's StatusNotifier watcher says a host is
// registered. Asked at every close, since a tray host can come and go while the program runs.
bool tray_host_shows_icons() {
  GDBusConnection* bus = session_bus();
  if (!bus) return false;
  GVariant* answer = g_dbus_connection_call_sync(
      bus, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", "org.kde.StatusNotifierWatcher", "IsStatusNotifierHostRegistered"),
      G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 1000, nullptr, nullptr);
  if (!answer) return false;
  GVariant* value = nullptr;
  g_variant_get(answer, "(v)", &value);
  const bool registered = value && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
  if (value) g_variant_unref(value);
  g_variant_unref(answer);
  return registered;
}

// The dock's unread count: com.canonical.Unity.LauncherEntry.Update on the session bus.
void publish_launcher_count(uint64_t count) {
  GDBusConnection* bus = session_bus();
  if (!bus) return;
  GVariantBuilder props;
  g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&props, "{sv}", "count",
                        g_variant_new_int64(static_cast<gint64>(std::min<uint64_t>(count, INT64_MAX))));
  g_variant_builder_add(&props, "{sv}", "count-visible", g_variant_new_boolean(count > 0));
  const std::string app = fmt::format("application://{}.desktop", kIdentifier);
  g_dbus_connection_emit_signal(bus, nullptr, "/app/strovant/pellion", "com.canonical.Unity.LauncherEntry",
                                "Update", g_variant_new("(sa{sv})", app.c_str(), &props), nullptr);
}

class GtkHost final : public Host {
 public:
  GtkHost() : main_thread_(std::this_thread::get_id()) {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), std::string(kProductName).c_str());
    gtk_window_set_default_size(GTK_WINDOW(window_), 1380, 840);
    GdkGeometry hints{};
    hints.min_width = 1200;
    hints.min_height = 660;
    gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
    view_ = WEBKIT_WEB_VIEW(webkit_web_view_new());
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    g_signal_connect(window_, "delete-event", G_CALLBACK(&GtkHost::close_requested), this);
    g_signal_connect(window_, "focus-in-event", G_CALLBACK(&GtkHost::focus_in), this);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(&GtkHost::decide_policy), this);
    set_window_icon(0);
  }

  // ---- main thread ----

  template <typename F>
  auto on_main(F f) -> decltype(f()) {
    if (std::this_thread::get_id() == main_thread_) return f();
    using R = decltype(f());
    struct Job {
      F f;
      std::promise<R> done;
    };
    Job job{std::move(f), {}};
    auto answer = job.done.get_future();
    g_main_context_invoke(
        nullptr,
        +[](gpointer data) -> gboolean {
          auto* j = static_cast<Job*>(data);
          if constexpr (std::is_void_v<R>) {
            j->f();
            j->done.set_value();
          } else {
            j->done.set_value(j->f());
          }
          return G_SOURCE_REMOVE;
        },
        &job);
    return answer.get();
  }

  void run(std::function<void()> job) override { on_main(std::move(job)); }

  // ---- window ----

  bool exists() override { return true; }
  Status show_restore_focus() override {
    return on_main([this]() -> Status {
      gtk_widget_show_all(window_);
      gtk_window_deiconify(GTK_WINDOW(window_));
      gtk_window_present_with_time(GTK_WINDOW(window_), GDK_CURRENT_TIME);
      return {};
    });
  }
  std::expected<bool, std::string> is_focused() override {
    return on_main(
        [this]() -> std::expected<bool, std::string> { return gtk_window_is_active(GTK_WINDOW(window_)); });
  }
  Status request_attention() override {
    return on_main([this]() -> Status {
      gtk_window_set_urgency_hint(GTK_WINDOW(window_), TRUE);
      return {};
    });
  }
  Status set_badge(uint64_t count) override {
    return on_main([this, count]() -> Status {
      set_window_icon(count);
      publish_launcher_count(count);
      return {};
    });
  }

  Status show(const std::string& title, const std::string& body) override {
    return on_main([&] { return show_desktop_notification(title, body); });
  }

  // ---- tray ----

  bool build_tray(const std::string& status_line, bool has_unread, int kind, TrayActions actions) override {
    actions_ = std::move(actions);
    if (!write_icon_files()) return false;
    GtkWidget* menu = gtk_menu_new();
    status_item_ = gtk_menu_item_new_with_label(status_line.c_str());
    gtk_widget_set_sensitive(status_item_, FALSE);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), status_item_);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
    GtkWidget* open = add_item(menu, "打开主窗口", kMenuOpen);
    add_item(menu, "账户全景", kMenuAccount);
    mark_item_ = add_item(menu, "全部标为已读", kMenuMarkAllRead);
    gtk_widget_set_sensitive(mark_item_, has_unread);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
    add_item(menu, "退出Pellion", kMenuQuit);
    gtk_widget_show_all(menu);

    indicator_ =
        app_indicator_new(std::string(kTrayId).c_str(), icon_paths_[static_cast<size_t>(kind)].c_str(),
                          APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    app_indicator_set_title(indicator_, std::string(kProductName).c_str());
    app_indicator_set_menu(indicator_, GTK_MENU(menu));
    app_indicator_set_secondary_activate_target(indicator_, open);
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
    return true;
  }
  Status set_status_text(const std::string& text) override {
    return on_main([&]() -> Status {
      gtk_menu_item_set_label(GTK_MENU_ITEM(status_item_), text.c_str());
      return {};
    });
  }
  Status set_mark_read_enabled(bool enabled) override {
    return on_main([&]() -> Status {
      gtk_widget_set_sensitive(mark_item_, enabled);
      return {};
    });
  }
  Status set_image(int kind) override {
    return on_main([&]() -> Status {
      app_indicator_set_icon_full(indicator_, icon_paths_[static_cast<size_t>(kind)].c_str(),
                                  std::string(kProductName).c_str());
      return {};
    });
  }

  // ---- page ----

  void open_page(const std::string& launch_url, const std::string& origin) override {
    origin_ = origin;
    webkit_web_view_load_uri(view_, launch_url.c_str());
    gtk_widget_show_all(window_);
  }
  void on_focus(std::function<void()> handler) override { focus_handler_ = std::move(handler); }

  [[noreturn]] void run() override {
    // SIGINT and SIGTERM end the program as a quit does, so the tray's image folder goes with it.
    for (int sig : {SIGINT, SIGTERM}) {
      g_unix_signal_add(sig, +[](gpointer) -> gboolean { end_process(0); }, nullptr);
    }
    gtk_main();
    end_process(0);
  }

 private:
  GtkWidget* add_item(GtkWidget* menu, const char* label, std::string_view id) {
    GtkWidget* item = gtk_menu_item_new_with_label(label);
    g_object_set_data(G_OBJECT(item), "strovant-id", const_cast<char*>(id.data()));
    g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* i, gpointer self) {
                       const char* id =
                           static_cast<const char*>(g_object_get_data(G_OBJECT(i), "strovant-id"));
                       auto* host = static_cast<GtkHost*>(self);
                       handle_tray_menu_event(host->actions_, id);
                     }),
                     this);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    return item;
  }

  bool write_icon_files() {
    const std::filesystem::path runtime_dir = g_get_user_runtime_dir();
    remove_stale_tray_icon_folders(runtime_dir);
    const std::string dir = tray_icon_folder(runtime_dir, ::getpid()).string();
    g_mkdir_with_parents(dir.c_str(), 0700);
    remove_at_exit(dir);
    const auto icons = build_tray_icons();
    for (size_t k = 0; k < icons.size(); ++k) {
      icon_paths_[k] = fmt::format("{}/tray-{}.png", dir, k);
      GdkPixbuf* p = pixbuf_of(icons[k]);
      GError* error = nullptr;
      const bool saved = gdk_pixbuf_save(p, icon_paths_[k].c_str(), "png", &error, nullptr);
      g_object_unref(p);
      if (!saved) {
        base::log_line("Strovant tray image: {}", error ? error->message : "cannot write the icon");
        if (error) g_error_free(error);
        return false;
      }
    }
    return true;
  }

  void set_window_icon(uint64_t unread) {
    GdkPixbuf* p = pixbuf_of(window_icon(unread));
    gtk_window_set_icon(GTK_WINDOW(window_), p);
    g_object_unref(p);
  }

  // Closing keeps the program and its page running. Hidden, the window comes back through the tray icon;
  // with no tray host showing the icon (or no icon) it would be out of reach, so it is minimised instead.
  static gboolean close_requested(GtkWidget* w, GdkEvent*, gpointer self) {
    auto* host = static_cast<GtkHost*>(self);
    if (host->indicator_ && tray_host_shows_icons()) {
      gtk_widget_hide(w);
    } else {
      gtk_window_iconify(GTK_WINDOW(w));
    }
    return TRUE;
  }

  static gboolean focus_in(GtkWidget* w, GdkEvent*, gpointer self) {
    auto* host = static_cast<GtkHost*>(self);
    gtk_window_set_urgency_hint(GTK_WINDOW(w), FALSE);
    // The runtime's lock is taken off the main thread; the badge comes back through `on_main`.
    if (host->focus_handler_) std::thread(host->focus_handler_).detach();
    return FALSE;
  }

  // The page stays on the program's own origin: a link, a dropped file or a script that would navigate
  // elsewhere is refused, so the page's state is never thrown away.
  static gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                gpointer self) {
    auto* host = static_cast<GtkHost*>(self);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string_view target = uri ? uri : "";
    if (!host->origin_.empty() && target.starts_with(host->origin_ + "/")) return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  std::thread::id main_thread_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  AppIndicator* indicator_ = nullptr;
  GtkWidget* status_item_ = nullptr;
  GtkWidget* mark_item_ = nullptr;
  std::array<std::string, 3> icon_paths_;
  std::string origin_;
  TrayActions actions_;
  std::function<void()> focus_handler_;
};

}  // namespace

std::unique_ptr<Host> make_gtk_host(int& argc, char**& argv) {
  if (!gtk_init_check(&argc, &argv)) return nullptr;
  return std::make_unique<GtkHost>();
}

}  // namespace strovant::shell
