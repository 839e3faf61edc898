// The real window on an X server of its own (Xvfb) with a window manager (openbox): its title and sizes,
// the page drawn in it, a close request that minimises it while no tray host shows the icon and hides it
// while one does (a fake one on a private session bus), a second start that brings it forward, and an end
// by SIGTERM that takes the tray's image folder with it. Skipped where Xvfb or openbox is not installed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <set>
#include <string>
#include <thread>

#include <gio/gio.h>

// After the test framework: Xlib's macros (None, Bool, Status) would clash with its names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

namespace fs = std::filesystem;
using std::chrono::steady_clock;

// Polls `ready` every 100 ms for up to two minutes (a sanitized build with a software-rendered web view on a
// loaded machine is slow to start).
bool eventually(const std::function<bool()>& ready) {
  const auto until = steady_clock::now() + std::chrono::seconds(120);
  while (steady_clock::now() < until) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

struct Child {
  pid_t pid = -1;
  ~Child() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
  bool running() const { return pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0; }
};

// The end of what the program wrote to standard error, shown with a failed check.
std::string tail_of(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (text.size() > 4000) text.erase(0, text.size() - 4000);
  return "\nprogram's standard error:\n" + text;
}

// The mapped or unmapped window named `name` below `under` (the window manager puts each top-level
// window into a frame of its own), or 0.
Window find_window(Display* d, const char* name, Window under = 0, int depth = 0) {
  if (under == 0) under = DefaultRootWindow(d);
  Window root_return, parent, *children = nullptr;
  unsigned count = 0;
  if (depth > 3 || !XQueryTree(d, under, &root_return, &parent, &children, &count)) return 0;
  Window found = 0;
  for (unsigned i = 0; i < count && !found; ++i) {
    char* title = nullptr;
    if (XFetchName(d, children[i], &title) && title) {
      if (std::string(title) == name) found = children[i];
      XFree(title);
    }
    if (!found) found = find_window(d, name, children[i], depth + 1);
  }
  if (children) XFree(children);
  return found;
}

// The ICCCM state the window manager gives the window: NormalState, IconicState, or WithdrawnState when it
// has none (a hidden window).
long wm_state(Display* d, Window w) {
  const Atom state = XInternAtom(d, "WM_STATE", False);
  Atom type = 0;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  long result = WithdrawnState;
  if (XGetWindowProperty(d, w, state, 0, 2, False, state, &type, &format, &items, &after, &data) == Success &&
      data && items >= 1 && format == 32) {
    result = reinterpret_cast<long*>(data)[0];
  }
  if (data) XFree(data);
  return result;
}

bool viewable(Display* d, Window w) {
  XWindowAttributes a;
  return XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable;
}

// A tray host on a private session bus: the StatusNotifier watcher says a host is registered, and takes
// every item that registers.
class FakeTrayHost {
 public:
  explicit FakeTrayHost(const fs::path& dir) : socket_(dir / "bus") {
    daemon_.pid = fork();
    if (daemon_.pid == 0) {
      freopen("/dev/null", "w", stdout);
      execl("/usr/bin/dbus-daemon", "dbus-daemon", "--session", "--nofork", "--nopidfile",
            ("--address=unix:path=" + socket_.string()).c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    eventually([&] { return fs::exists(socket_); });
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    std::promise<bool> ready;
    auto owned = ready.get_future();
    thread_ = std::thread([this, &ready] {
      g_main_context_push_thread_default(context_);
      ready.set_value(serve());
      g_main_loop_run(loop_);
      g_main_context_pop_thread_default(context_);
    });
    ok_ = owned.get();
  }
  ~FakeTrayHost() {
    g_main_context_invoke(context_, +[](gpointer l) -> gboolean {
      g_main_loop_quit(static_cast<GMainLoop*>(l));
      return G_SOURCE_REMOVE;
    }, loop_);
    thread_.join();
    if (bus_) g_object_unref(bus_);
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }
  bool ok() const { return ok_; }
  std::string address() const { return "unix:path=" + socket_.string(); }

 private:
  bool serve() {
    bus_ = g_dbus_connection_new_for_address_sync(
        address().c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (!bus_) return false;
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
        "<node><interface name='org.kde.StatusNotifierWatcher'>"
        "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
        "<method name='RegisterStatusNotifierHost'><arg type='s' direction='in'/></method>"
        "<property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
        "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
        "<property name='ProtocolVersion' type='i' access='read'/>"
        "</interface></node>",
        nullptr);
    static const GDBusInterfaceVTable vtable = {
        +[](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*,
            GDBusMethodInvocation* call, gpointer) { g_dbus_method_invocation_return_value(call, nullptr); },
        +[](GDBusConnection*, const char*, const char*, const char*, const char* name, GError**,
            gpointer) -> GVariant* {
          if (std::string(name) == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
          if (std::string(name) == "ProtocolVersion") return g_variant_new_int32(0);
          return g_variant_new_strv(nullptr, 0);
        },
        nullptr, {}};
    const guint id = g_dbus_connection_register_object(bus_, "/StatusNotifierWatcher", node->interfaces[0],
                                                       &vtable, nullptr, nullptr, nullptr);
    g_dbus_node_info_unref(node);
    GVariant* owned = g_dbus_connection_call_sync(
        bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
        5000, nullptr, nullptr);
    if (!owned) return false;
    guint32 reply = 0;
    g_variant_get(owned, "(u)", &reply);
    g_variant_unref(owned);
    return id != 0 && reply == 1;  // the primary owner
  }

  Child daemon_;
  fs::path socket_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  std::thread thread_;
  bool ok_ = false;
};

// An X server of its own (Xvfb) with a window manager (openbox), and the program started on it.
class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists("/usr/bin/Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
    if (!fs::exists("/usr/bin/openbox")) GTEST_SKIP() << "openbox is not installed";
    char tmpl[] = "/tmp/strovant-window-XXXXXX";
    dir = ::mkdtemp(tmpl);
    runtime_dir = dir / "run";
    fs::create_directories(runtime_dir);
    fs::permissions(runtime_dir, fs::perms::owner_all);

    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    xvfb.pid = fork();
    if (xvfb.pid == 0) {
      close(fds[0]);
      const std::string fd = std::to_string(fds[1]);
      execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1600x1000x24", "-nolisten",
            "tcp", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    ASSERT_FALSE(number.empty());
    display = ":" + number;

    wm.pid = fork();
    if (wm.pid == 0) {
      setenv("DISPLAY", display.c_str(), 1);
      freopen("/dev/null", "w", stdout);
      freopen("/dev/null", "w", stderr);
      execl("/usr/bin/openbox", "openbox", "--sm-disable", static_cast<char*>(nullptr));
      _exit(127);
    }
    // Windows the toolkit makes and destroys while starting can vanish between listing and reading them;
    // such a request's error means "not this window", not the end of the test (Xlib's default handler
    // exits).
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    d = XOpenDisplay(display.c_str());
    ASSERT_NE(d, nullptr);
  }
  void TearDown() override {
    if (d) XCloseDisplay(d);
    // The web view's helper processes may still be ending and writing; what they leave is left.
    std::error_code ec;
    if (!dir.empty()) fs::remove_all(dir, ec);
  }

  // The program on the display with the session bus at `bus` (one where nothing listens: no tray host).
  pid_t start(const std::string& name, const std::string& bus = "") {
    const std::string address = bus.empty() ? "unix:path=" + (dir / "no-bus").string() : bus;
    const pid_t pid = fork();
    if (pid == 0) {
      setenv("DISPLAY", display.c_str(), 1);
      unsetenv("WAYLAND_DISPLAY");
      setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
      setenv("XDG_RUNTIME_DIR", runtime_dir.c_str(), 1);
      setenv("XDG_DATA_HOME", (dir / "xdg-data").c_str(), 1);  // where the web view keeps web storage
      setenv("STROVANT_DATA_DIR", (dir / "data").c_str(), 1);
      setenv("STROVANT_TEST_VENDOR", "http://127.0.0.1:9", 1);
      setenv("STROVANT_TEST_GATEWAY", "http://127.0.0.1:9", 1);
      freopen((dir / (name + ".out")).c_str(), "w", stdout);
      freopen((dir / (name + ".err")).c_str(), "w", stderr);
      execl(STROVANT_EXE, STROVANT_EXE, static_cast<char*>(nullptr));
      _exit(127);
    }
    return pid;
  }

  // The window once it is on screen, or 0.
  Window wait_for_window() {
    Window w = 0;
    eventually([&] {
      w = find_window(d, "Pellion");
      return w && viewable(d, w);
    });
    return w && viewable(d, w) ? w : 0;
  }

  // Whether the page is drawn: the window shows more than one colour (text on the page's background).
  bool page_drawn(Window w) {
    return eventually([&] {
      XImage* image = XGetImage(d, w, 0, 0, 600, 200, AllPlanes, ZPixmap);
      if (!image) return false;
      std::set<unsigned long> colours;
      for (int y = 0; y < 200 && colours.size() < 3; y += 2) {
        for (int x = 0; x < 600 && colours.size() < 3; x += 2) colours.insert(XGetPixel(image, x, y));
      }
      XDestroyImage(image);
      return colours.size() >= 3;
    });
  }

  // What the window manager's close button sends.
  void request_close(Window w) {
    Atom protocols = XInternAtom(d, "WM_PROTOCOLS", False);
    Atom del = XInternAtom(d, "WM_DELETE_WINDOW", False);
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = protocols;
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(del);
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, w, False, NoEventMask, &e);
    XFlush(d);
  }

  // A second start on the same data directory; true when it ended with 0.
  bool second_start_ends_with_0(const std::string& bus = "") {
    Child second;
    second.pid = start("second", bus);
    int status = -1;
    const bool ended = eventually([&] { return waitpid(second.pid, &status, WNOHANG) == second.pid; });
    if (ended) second.pid = -1;
    return ended && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  fs::path dir;
  fs::path runtime_dir;
  std::string display;
  Child xvfb;
  Child wm;
  Display* d = nullptr;
};

TEST_F(WindowTest, OpensWithThePageMinimisesOnCloseWithoutATrayHostAndComesForwardOnASecondStart) {
  Child app;
  app.pid = start("first");
  const fs::path err = dir / "first.err";
  const Window w = wait_for_window();
  ASSERT_NE(w, 0u) << "no window named Pellion" << tail_of(err);

  XWindowAttributes attrs;
  XGetWindowAttributes(d, w, &attrs);
  EXPECT_EQ(attrs.width, 1380);
  EXPECT_EQ(attrs.height, 840);
  XSizeHints hints;
  long supplied = 0;
  ASSERT_TRUE(XGetWMNormalHints(d, w, &hints, &supplied));
  EXPECT_TRUE(hints.flags & PMinSize);
  EXPECT_EQ(hints.min_width, 1200);
  EXPECT_EQ(hints.min_height, 660);

  EXPECT_TRUE(page_drawn(w)) << "the page never drew" << tail_of(err);

  // A close request without a tray host minimises the window (hidden, it would be out of reach); the
  // program and its page go on.
  request_close(w);
  EXPECT_TRUE(eventually([&] { return wm_state(d, w) == IconicState && !viewable(d, w); }))
      << "the window was not minimised: state " << wm_state(d, w) << tail_of(err);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(wm_state(d, w), IconicState) << "the window stays minimised, not hidden";
  EXPECT_TRUE(app.running()) << tail_of(err);

  // A second start brings the running window forward and ends with 0.
  EXPECT_TRUE(second_start_ends_with_0()) << tail_of(dir / "second.err");
  EXPECT_TRUE(eventually([&] { return wm_state(d, w) == NormalState && viewable(d, w); }))
      << "the window did not come forward: state " << wm_state(d, w) << tail_of(err);
  EXPECT_TRUE(app.running()) << tail_of(err);
  EXPECT_EQ(find_window(d, "Pellion"), w) << "no second window";

  // The tray's images are in a folder of the program's own, which goes when SIGTERM ends it.
  const fs::path icons = runtime_dir / ("app.strovant.pellion-" + std::to_string(app.pid));
  EXPECT_TRUE(fs::exists(icons / "tray-0.png"));
  kill(app.pid, SIGTERM);
  int status = -1;
  waitpid(app.pid, &status, 0);
  app.pid = -1;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << tail_of(err);
  EXPECT_FALSE(fs::exists(icons));

  // The next start serves the same origin, so the page's web storage is the one it had: the web view
  // keeps one storage file per origin, and there is still only one.
  auto origins = [&] {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(dir / "xdg-data", ec)) {
      const std::string name = e.path().filename().string();
      if (name.starts_with("http_127.0.0.1_") && name.ends_with(".localstorage")) names.insert(name);
    }
    return names;
  };
  EXPECT_TRUE(eventually([&] { return origins().size() == 1; })) << origins().size();
  app.pid = start("third");
  const Window again = wait_for_window();
  ASSERT_NE(again, 0u) << tail_of(dir / "third.err");
  EXPECT_TRUE(page_drawn(again)) << tail_of(dir / "third.err");
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_EQ(origins().size(), 1u);
}

// While a tray host shows the icon, a close hides the window (the icon brings it back); a second start
// shows it again.
TEST_F(WindowTest, WithATrayHostACloseHidesTheWindow) {
  if (!fs::exists("/usr/bin/dbus-daemon")) GTEST_SKIP() << "dbus-daemon is not installed";
  FakeTrayHost tray(dir);
  ASSERT_TRUE(tray.ok()) << "the fake tray host did not start";
  Child app;
  app.pid = start("first", tray.address());
  const fs::path err = dir / "first.err";
  const Window w = wait_for_window();
  ASSERT_NE(w, 0u) << "no window named Pellion" << tail_of(err);

  request_close(w);
  EXPECT_TRUE(eventually([&] { return wm_state(d, w) == WithdrawnState && !viewable(d, w); }))
      << "the window was not hidden: state " << wm_state(d, w) << tail_of(err);
  EXPECT_TRUE(app.running()) << tail_of(err);

  EXPECT_TRUE(second_start_ends_with_0(tray.address())) << tail_of(dir / "second.err");
  EXPECT_TRUE(eventually([&] { return wm_state(d, w) == NormalState && viewable(d, w); }))
      << "the window did not come back: state " << wm_state(d, w) << tail_of(err);
}

}  // namespace
