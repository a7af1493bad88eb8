#pragma once

#include <cstdint>
#include <functional>
#include <optional>

namespace mvd::platform {

// Whole seconds since the user last touched the keyboard or pointer, at most 4294967 (the
// milliseconds are counted in 32 bits). Read from the X11 screen-saver extension; where that
// cannot be read, from the fallback source when one is installed; else 0. Never fails.
std::uint64_t idle_seconds();

// Milliseconds since the last input the program's own window saw, or none when unknown.
using IdleFallback = std::function<std::optional<std::uint64_t>()>;

// Installs (or, with an empty function, removes) the source used where the X11 screen saver
// cannot be read, such as on a Wayland session. The window installs it once it exists.
void set_idle_fallback(IdleFallback fallback);

// Whole seconds of a millisecond count, with the 32-bit cap of idle_seconds.
std::uint64_t idle_seconds_from_millis(std::uint64_t millis);

}  // namespace mvd::platform
