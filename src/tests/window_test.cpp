// The real window on an X server of its own (Xvfb): its title and sizes, the page drawn in it, and a
// close request that hides it while the program keeps running. Skipped where Xvfb is not installed.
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

// The mapped or unmapped top-level window named `name`, or 0.
Window find_window(Display* d, const char* name) {
  Window root_return, parent, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(d, DefaultRootWindow(d), &root_return, &parent, &children, &count)) return 0;
  Window found = 0;
  for (unsigned i = 0; i < count && !found; ++i) {
    char* title = nullptr;
    if (XFetchName(d, children[i], &title) && title) {
      if (std::string(title) == name) found = children[i];
      XFree(title);
    }
  }
  if (children) XFree(children);
  return found;
}

TEST(Window, OpensWithThePageAndHidesOnClose) {
  if (!fs::exists("/usr/bin/Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
  char tmpl[] = "/tmp/strovant-window-XXXXXX";
  const fs::path dir = ::mkdtemp(tmpl);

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

  Child app;
  app.pid = fork();
  if (app.pid == 0) {
    setenv("DISPLAY", display.c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    setenv("STROVANT_DATA_DIR", (dir / "data").c_str(), 1);
    setenv("STROVANT_TEST_VENDOR", "http://127.0.0.1:9", 1);
    setenv("STROVANT_TEST_GATEWAY", "http://127.0.0.1:9", 1);
    freopen((dir / "out").c_str(), "w", stdout);
    freopen((dir / "err").c_str(), "w", stderr);
    execl(STROVANT_EXE, STROVANT_EXE, static_cast<char*>(nullptr));
    _exit(127);
  }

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
  })) << "no window named Pellion" << tail_of(dir / "err");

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
  })) << "the page never drew" << tail_of(dir / "err");

  // A close request hides the window; the program and its page go on.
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
  EXPECT_TRUE(eventually([&] {
    XWindowAttributes a;
    return XGetWindowAttributes(d, w, &a) && a.map_state == IsUnmapped;
  })) << "the window stayed on screen" << tail_of(dir / "err");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_TRUE(app.running()) << tail_of(dir / "err");
  XCloseDisplay(d);
  fs::remove_all(dir);
}

}  // namespace
