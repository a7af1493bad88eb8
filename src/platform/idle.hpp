#pragma once

#include <cstdint>
#include <functional>
#include <optional>

namespace mvd::platform {

// Whole seconds since the user last touched the keyboard or pointer, at most 4294967 (the
// milliseconds are counted in 32 bits). Both the X11 screen-saver extension and the window's own
// input source are asked; the smaller answer wins, since input delivered straight to the window
// (synthesised by automation, or from a device the X server does not count) is input all the same.
// With only one of them known, that one; with neither, 0. Never fails.
std::uint64_t idle_seconds();

// Milliseconds since the last input the program's own window saw, or none when unknown.
using IdleFallback = std::function<std::optional<std::uint64_t>()>;

// Installs (or, with an empty function, removes) the window's own input source, the only one on
// a session where the X11 screen saver cannot be read (Wayland). The window installs it once it
// exists.
void set_idle_fallback(IdleFallback fallback);

// The idle time of the two sources: the smaller when both are known, else the one that is.
std::optional<std::uint64_t> least_idle_millis(std::optional<std::uint64_t> x11,
                                               std::optional<std::uint64_t> window);

// Whole seconds of a millisecond count, with the 32-bit cap of idle_seconds.
std::uint64_t idle_seconds_from_millis(std::uint64_t millis);

}  // namespace mvd::platform
