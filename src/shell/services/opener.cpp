/*
 * Checks a page's request to open an address and passes it to the desktop, and builds the script
 * that turns link clicks into such requests. open_url reads the arguments, asks the scope check,
 * and only then hands over the address. The check and the hand-over lower the scheme with the same
 * function, so the text that was matched is the text that is opened. A refusal or failure is
 * answered as quoted JSON text, success as JSON null.
 */
#include "shell/services/opener.hpp"

#include <algorithm>

#include "json/value.hpp"
#include "json/writer.hpp"
#include "shell/permissions.hpp"
#include "shell/services.hpp"

namespace mvd::shell {

namespace {

commands::Answer failure(std::string_view text) { return {false, json::quote(text)}; }

// Works on ASCII letters alone, whatever the locale; the bytes of a multi-byte character pass
// through unchanged.
char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The length of the address's scheme (RFC 3986: a letter, then letters, digits, "+", "-", "."),
// followed by ":"; 0 when it has none.
std::size_t scheme_length(std::string_view address) {
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (address.empty() || !letter(address.front())) return 0;
  for (std::size_t i = 1; i < address.size(); ++i) {
    char c = address[i];
    if (c == ':') return i;
    // Any other character before the first colon means there is no scheme: "mailto:x" gives 6, but
    // "a/b:c" gives 0 because of the slash.
    if (!letter(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return 0;
  }
  return 0;
}

// "*" stands for any run of characters, everything else for itself.
bool glob_match(std::string_view pattern, std::string_view text) {
  // `star` is the latest "*" met and `resume` the text position where its run ends. On a mismatch
  // the run grows by one character and the pattern restarts just after the star. With "a*c" on
  // "abcc", the run first takes "b", the "c" then matches too early with text left over, so the
  // run grows to "bc" and the last "c" matches.
  std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // The match covers the whole text, so pattern characters left over mean failure; trailing stars
  // were skipped because they may stand for nothing.
  return p == pattern.size();
}

}  // namespace

commands::Answer open_url(Desktop& desktop, const json::Value& args) {
  const json::Value* url = args.find("url");
  if (url == nullptr) return failure(commands::missing_key_text("open_url", "url"));
  if (url->kind() != json::Value::Kind::String) {
    return failure(commands::invalid_type_text("open_url", "url", *url, "a string"));
  }
  std::optional<std::string> with;
  // A null `with` counts as not given; any other value that is not a string is a type error.
  if (const json::Value* app = args.find("with"); app != nullptr && !app->is_null()) {
    if (app->kind() != json::Value::Kind::String) {
      return failure(commands::invalid_type_text("open_url", "with", *app, "a string"));
    }
    with = app->as_string();
  }
  const std::string& address = url->as_string();
  // The scope names no application: an address is only ever opened by the default handler. A NUL
  // would cut the address short on its way to the system, so it is never opened either.
  if (with || address.find('\0') != std::string::npos || !opener_scope_allows(address)) {
    // The refusal quotes the address as the page wrote it, before its scheme is lowered.
    return failure(not_allowed_url_text(address, with));
  }
  Status opened = desktop.open_uri(with_lower_case_scheme(address));
  if (!opened) return failure(opened.error().text);
  return {true, "null"};
}

std::string with_lower_case_scheme(std::string_view address) {
  std::string out(address);
  std::size_t length = scheme_length(address);
  std::transform(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(length), out.begin(), lower_ascii);
  return out;
}

bool opener_scope_allows(std::string_view address) {
  std::string normalised = with_lower_case_scheme(address);
  // One matching pattern is enough, and an empty list would allow nothing.
  return std::ranges::any_of(permissions::opener_allow_patterns(),
                             [&](std::string_view pattern) { return glob_match(pattern, normalised); });
}

std::string not_allowed_url_text(std::string_view address, const std::optional<std::string>& with) {
  std::string text = "Not allowed to open url " + std::string(address);
  if (with) text += " with " + *with;
  return text;
}

std::string link_click_script(std::string_view handler) {
  std::string script = R"JS((() => {
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers[)JS";
  // The name goes in as a quoted string, used as the property key in the script's lookup.
  json::append_quoted(script, handler);
  script += R"JS(];
  if (!handler) return;
  const schemes = ['http:', 'https:', 'mailto:', 'tel:'];
  window.addEventListener('click', (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const anchor = event.composedPath().find(
      (node) => typeof node.nodeName === 'string' && node.nodeName.toUpperCase() === 'A');
    if (!anchor || !anchor.href) return;
    if (anchor.target !== '_blank' && !event.ctrlKey && !event.shiftKey) return;
    let url;
    try {
      url = new URL(anchor.href);
    } catch (_) {
      return;
    }
    if (!schemes.includes(url.protocol)) return;
    event.preventDefault();
    try {
      Promise.resolve(handler.postMessage({ cmd: 'plugin:opener|open_url', args: { url: url.href } })).catch(() => {});
    } catch (_) {
      // nothing to show: a link click's failure is silent
    }
  });
})();
)JS";
  return script;
}

}  // namespace mvd::shell
