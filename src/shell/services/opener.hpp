#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "commands/answer.hpp"

namespace mvd::json {
class Value;
}

namespace mvd::shell {

class Desktop;

// The URL opener's service: open_url hands an address to the system's default handler for its
// scheme, within the opener's scope, and the link-click script the opener adds to the page.

// The URL opener's scope check: the address matches one of the allowed patterns, its scheme
// compared in any letter case.
bool opener_scope_allows(std::string_view address);

// The address as it is handed to the system: its scheme in lower case, the rest unchanged.
std::string with_lower_case_scheme(std::string_view address);

// "Not allowed to open url URL", with " with APP" when an application was named.
std::string not_allowed_url_text(std::string_view address, const std::optional<std::string>& with);

// opener open_url: `url` (text) and an optional `with`, which the scope never allows.
commands::Answer open_url(Desktop& desktop, const json::Value& args);

// The URL opener's script, added to the page when its document is created: a primary click on a
// link that opens a new window (target "_blank", or Ctrl or Shift held) to an http, https, mailto
// or tel address is handed to open_url through the message handler `handler`, and the page stays
// where it is. Every other click is left to the page.
std::string link_click_script(std::string_view handler);

}  // namespace mvd::shell
