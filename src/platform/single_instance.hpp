#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mvd::platform {

// What the single-instance guards of both platforms share: what became of a start, and the text a
// second start hands to the running instance. The guards themselves are linux/single_instance
// (a lock file and a socket) and windows/single_instance (a named mutex and a message window).

// What became of this start once the guard was set up.
enum class InstanceRole {
  Running,      // this start is the running instance and receives the hand-overs of later ones
  HandedOver,   // a running instance took this start over: end with exit status 0
  Ordinary,     // the guard could not tell: run without it
  Unreachable,  // another instance runs on the same data but cannot be reached: end without a window
};

// What a second start hands to the running instance: its working folder and its arguments (the
// first being the program as it was invoked). The running instance ignores both; it only brings
// its window to the front.
struct Handover {
  std::string working_folder;
  std::vector<std::string> arguments;

  bool operator==(const Handover&) const = default;
};

// The mark of a hand-over message (the copy-data number on Windows).
inline constexpr std::uint32_t kHandoverMark = 1542;

// The hand-over text: the working folder, "|", the arguments joined by "|", then one NUL byte.
// UTF-8 throughout: a working folder that is not valid UTF-8 is sent empty; in an argument every
// ill-formed sequence becomes U+FFFD. A NUL inside a piece also becomes U+FFFD, so the only NUL is
// the last byte.
std::string encode_handover(std::string_view working_folder, std::span<const std::string> arguments);

// Reads a hand-over text up to its first NUL byte (all of it when there is none), with every
// ill-formed UTF-8 sequence replaced by U+FFFD, split at every "|": the first piece is the working
// folder, the others (possibly none) the arguments. An argument that held "|" arrives split.
Handover decode_handover(std::string_view bytes);

// The names of the single-instance objects on Windows, formed from the application identifier.
struct GuardNames {
  std::string mutex;         // identifier + "-sim"
  std::string window_class;  // identifier + "-sic"
  std::string window_title;  // identifier + "-siw"

  bool operator==(const GuardNames&) const = default;
};
GuardNames guard_names(std::string_view identifier);

}  // namespace mvd::platform
