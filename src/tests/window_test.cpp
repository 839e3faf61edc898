// The real window on an X server of its own (Xvfb) with a window manager (openbox): its title and sizes,
// the page drawn in it, a close request that minimises it while no tray host shows the icon, a second
// start that brings it forward, and an end by SIGTERM that takes the tray's image folder with it. Skipped
// where Xvfb or openbox is not installed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <thread>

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

TEST(Window, OpensWithThePageMinimisesOnCloseWithoutATrayHostAndComesForwardOnASecondStart) {
  if (!fs::exists("/usr/bin/Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
  if (!fs::exists("/usr/bin/openbox")) GTEST_SKIP() << "openbox is not installed";
  char tmpl[] = "/tmp/strovant-window-XXXXXX";
  const fs::path dir = ::mkdtemp(tmpl);
  const fs::path runtime_dir = dir / "run";
  fs::create_directories(runtime_dir);
  fs::permissions(runtime_dir, fs::perms::owner_all);

  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  Child xvfb;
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
  const std::string display = ":" + number;

  Child wm;
  wm.pid = fork();
  if (wm.pid == 0) {
    setenv("DISPLAY", display.c_str(), 1);
    freopen("/dev/null", "w", stdout);
    freopen("/dev/null", "w", stderr);
    execl("/usr/bin/openbox", "openbox", "--sm-disable", static_cast<char*>(nullptr));
    _exit(127);
  }

  // The program on that display, with no session bus and so no tray host to show its icon.
  auto start = [&](const std::string& name) {
    const pid_t pid = fork();
    if (pid == 0) {
      setenv("DISPLAY", display.c_str(), 1);
      unsetenv("WAYLAND_DISPLAY");
      setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir / "no-bus").string()).c_str(), 1);
      setenv("XDG_RUNTIME_DIR", runtime_dir.c_str(), 1);
      setenv("STROVANT_DATA_DIR", (dir / "data").c_str(), 1);
      setenv("STROVANT_TEST_VENDOR", "http://127.0.0.1:9", 1);
      setenv("STROVANT_TEST_GATEWAY", "http://127.0.0.1:9", 1);
      freopen((dir / (name + ".out")).c_str(), "w", stdout);
      freopen((dir / (name + ".err")).c_str(), "w", stderr);
      execl(STROVANT_EXE, STROVANT_EXE, static_cast<char*>(nullptr));
      _exit(127);
    }
    return pid;
  };
  Child app;
  app.pid = start("first");
  const fs::path err = dir / "first.err";

  // Windows the toolkit makes and destroys while starting can vanish between listing and reading them;
  // such a request's error means "not this window", not the end of the test (Xlib's default handler exits).
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  Display* d = XOpenDisplay(display.c_str());
  ASSERT_NE(d, nullptr);
  Window w = 0;
  ASSERT_TRUE(eventually([&] {
    w = find_window(d, "Pellion");
    XWindowAttributes a;
    return w && XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable;
  })) << "no window named Pellion" << tail_of(err);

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

  // The page is drawn: the window shows more than one colour (text on the page's background).
  EXPECT_TRUE(eventually([&] {
    XImage* image = XGetImage(d, w, 0, 0, 600, 200, AllPlanes, ZPixmap);
    if (!image) return false;
    std::set<unsigned long> colours;
    for (int y = 0; y < 200 && colours.size() < 3; y += 2) {
      for (int x = 0; x < 600 && colours.size() < 3; x += 2) colours.insert(XGetPixel(image, x, y));
    }
    XDestroyImage(image);
    return colours.size() >= 3;
  })) << "the page never drew" << tail_of(err);

  // A close request without a tray host minimises the window (hidden, it would be out of reach); the
  // program and its page go on.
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
  EXPECT_TRUE(eventually([&] { return wm_state(d, w) == IconicState && !viewable(d, w); }))
      << "the window was not minimised: state " << wm_state(d, w) << tail_of(err);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(wm_state(d, w), IconicState) << "the window stays minimised, not hidden";
  EXPECT_TRUE(app.running()) << tail_of(err);

  // A second start brings the running window forward and ends with 0.
  Child second;
  second.pid = start("second");
  int status = -1;
  EXPECT_TRUE(eventually([&] { return waitpid(second.pid, &status, WNOHANG) == second.pid; }))
      << tail_of(dir / "second.err");
  second.pid = -1;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << tail_of(dir / "second.err");
  EXPECT_TRUE(eventually([&] { return wm_state(d, w) == NormalState && viewable(d, w); }))
      << "the window did not come forward: state " << wm_state(d, w) << tail_of(err);
  EXPECT_TRUE(app.running()) << tail_of(err);
  EXPECT_EQ(find_window(d, "Pellion"), w) << "no second window";

  // The tray's images are in a folder of the program's own, which goes when SIGTERM ends it.
  const fs::path icons = runtime_dir / ("app.strovant.pellion-" + std::to_string(app.pid));
  EXPECT_TRUE(fs::exists(icons / "tray-0.png"));
  kill(app.pid, SIGTERM);
  status = -1;
  waitpid(app.pid, &status, 0);
  app.pid = -1;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << tail_of(err);
  EXPECT_FALSE(fs::exists(icons));
  XCloseDisplay(d);
  fs::remove_all(dir);
}

}  // namespace
