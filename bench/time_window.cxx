// Starts a program and measures, on the X display in DISPLAY, the time from its exec to its
// window (found by title) being viewable, then its peak resident set (VmHWM) once the
// window has been shown and idle for a moment. Prints "<milliseconds> <kilobytes>".
//   time_window TITLE PROGRAM [ARG...]
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

bool viewable_with_title(Display *d, Window w, const char *title) {
  XWindowAttributes attributes;
  char *name = nullptr;
  bool found = false;
  if (XFetchName(d, w, &name) && name) {
    found = std::strcmp(name, title) == 0 && XGetWindowAttributes(d, w, &attributes) &&
            attributes.map_state == IsViewable;
    XFree(name);
  }
  if (found)
    return true;
  Window root, parent, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(d, w, &root, &parent, &children, &count))
    return false;
  for (unsigned i = 0; i < count && !found; ++i)
    found = viewable_with_title(d, children[i], title);
  if (children)
    XFree(children);
  return found;
}

long peak_resident_kb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  long value = -1;
  while (status >> key)
    if (key == "VmHWM:" && status >> value)
      break;
  return value;
}

} // namespace

int main(int argc, char **argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: time_window TITLE PROGRAM [ARG...]\n");
    return 2;
  }
  Display *display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "time_window: cannot open the display\n");
    return 1;
  }
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    execv(argv[2], argv + 2);
    _exit(127);
  }
  while (!viewable_with_title(display, DefaultRootWindow(display), argv[1])) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) {
      std::fprintf(stderr, "time_window: %s ended before its window was shown\n", argv[2]);
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  long kb = peak_resident_kb(pid);
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  std::printf("%.2f %ld\n", ms, kb);
  XCloseDisplay(display);
  return 0;
}
