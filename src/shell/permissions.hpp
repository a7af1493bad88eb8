#pragma once

#include <span>
#include <string>
#include <string_view>

namespace mvd::shell::permissions {

// One grant of a framework command: to pages served from the program's own assets ("local") in the
// window whose label is `window` (a pattern without wildcard, so matched exactly).
struct Grant {
  bool local;
  std::string_view window;
};

struct Entry {
  std::string_view name;  // "plugin:PLUGIN|COMMAND"
  std::span<const Grant> grants;
};

// The allowed commands of the window "main", ordered by name: exactly the 95 framework commands of
// the default sets of the core plug-ins, the native dialogs and the URL opener. Nothing is denied.
std::span<const Entry> allowed_commands();

// Who makes a call: the label of the calling window and whether its page is one of the program's
// own (served from the embedded assets).
struct Caller {
  std::string_view window;
  bool local;
};

// True when a grant for exactly this name (compared byte for byte) matches the caller. The
// program's own commands are not looked up here: they never reach this check.
bool allowed(std::string_view name, const Caller& caller);

// The refusal of a framework command that is not granted, or that no plug-in has.
std::string not_allowed_text(std::string_view name);

// The URL opener's global scope: the addresses it may open, "*" standing for any run of characters.
std::span<const std::string_view> opener_allow_patterns();

}  // namespace mvd::shell::permissions
