/*
 * Finds how long the user has been idle by asking the X11 screen saver and a callback installed
 * from outside, then turning the smaller count into capped whole seconds. The callback and the X11
 * connection are function-local statics, made on first use and guarded by one mutex. Either source
 * may be missing; without both the answer is 0.
 */
#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "platform/idle.hpp"

namespace mvd::platform {

namespace {

std::mutex& idle_mutex() {
  static std::mutex m;
  return m;
}

IdleFallback& fallback_source() {
  static IdleFallback f;
  return f;
}

// One display connection for the life of the program (the idle time is polled often); a failed
// opening is tried again on the next call, since a display may appear later.
struct X11Idle {
  Display* display = nullptr;
  XScreenSaverInfo* info = nullptr;
  bool usable = false;

  // Failures after XOpenDisplay close the connection and reset display, so a later try starts
  // afresh without leaking one; usable is set last, once info exists too.
  bool open() {
    if (usable) return true;
    const char* name = std::getenv("DISPLAY");
    if (name == nullptr || *name == '\0') return false;
    display = XOpenDisplay(nullptr);
    if (display == nullptr) return false;
    int event_base = 0, error_base = 0;
    if (!XScreenSaverQueryExtension(display, &event_base, &error_base)) {
      XCloseDisplay(display);
      display = nullptr;
      return false;
    }
    info = XScreenSaverAllocInfo();
    if (info == nullptr) {
      XCloseDisplay(display);
      display = nullptr;
      return false;
    }
    usable = true;
    return true;
  }

  std::optional<std::uint64_t> millis() {
    if (!open()) return std::nullopt;
    if (!XScreenSaverQueryInfo(display, DefaultRootWindow(display), info)) return std::nullopt;
    return static_cast<std::uint64_t>(info->idle);
  }
};

X11Idle& x11() {
  static X11Idle idle;
  return idle;
}

}  // namespace

std::uint64_t idle_seconds_from_millis(std::uint64_t millis) {
  // Capped before the division: 5000000000 becomes 4294967295 and so 4294967 seconds, while 1999
  // gives 1.
  if (millis > 0xFFFFFFFFull) millis = 0xFFFFFFFFull;
  return millis / 1000;
}

std::optional<std::uint64_t> least_idle_millis(std::optional<std::uint64_t> x11,
                                               std::optional<std::uint64_t> window) {
  if (x11 && window) return std::min(*x11, *window);
  return x11 ? x11 : window;
}

void set_idle_fallback(IdleFallback fallback) {
  std::lock_guard<std::mutex> lock(idle_mutex());
  fallback_source() = std::move(fallback);
}

std::uint64_t idle_seconds() {
  std::lock_guard<std::mutex> lock(idle_mutex());
  std::optional<std::uint64_t> window;
  // The callback runs with the mutex held, so it must not call idle_seconds or set_idle_fallback:
  // either would lock the same non-recursive mutex again.
  if (fallback_source()) window = fallback_source()();
  std::optional<std::uint64_t> ms = least_idle_millis(x11().millis(), window);
  return ms ? idle_seconds_from_millis(*ms) : 0;
}

}  // namespace mvd::platform
