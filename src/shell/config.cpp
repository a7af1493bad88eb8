/*
 * Turns the fixed texts and numbers of `config` into the AppContext the shell starts with.
 * generate_app_context first puts the version through parse_semver and the development address
 * through address_ok, and returns an error at the first that fails, before it fills in any field.
 * Both checks read their decimal numbers with read_number. No state is kept between calls.
 */
#include "shell/config.hpp"

#include <charconv>

namespace mvd::shell {

namespace {

// Succeeds only when the whole of `part` is one decimal number: "0" passes, while "", "01", "+1",
// "5x" and a value beyond 64 bits fail. `out` may be written even on failure (5 for "5x"), so it
// counts only after true.
bool read_number(std::string_view part, std::uint64_t& out) {
  if (part.empty() || (part.size() > 1 && part.front() == '0')) return false;
  auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), out);
  return error == std::errc() && end == part.data() + part.size();
}

bool identifiers_ok(std::string_view text) {
  if (text.empty()) return false;
  std::size_t start = 0;
  // Goes one step past the last character so that the final identifier is checked like those
  // before a dot: "rc." fails at i = 3, where start is 3 too.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '.') {
      if (i == start) return false;
      start = i + 1;
    } else {
      char c = text[i];
      bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
      if (!ok) return false;
    }
  }
  return true;
}

// Accepts "scheme://host[:port]/path" with a non-empty host: the shape of the development address.
bool address_ok(std::string_view url) {
  std::size_t colon = url.find("://");
  if (colon == std::string_view::npos || colon == 0) return false;
  std::string_view rest = url.substr(colon + 3);
  std::size_t slash = rest.find('/');
  // With no slash or no port colon the position is npos, and substr then takes all the text.
  std::string_view authority = rest.substr(0, slash);
  std::size_t port_colon = authority.rfind(':');
  std::string_view host = authority.substr(0, port_colon);
  if (host.empty()) return false;
  if (port_colon != std::string_view::npos) {
    std::uint64_t port = 0;
    if (!read_number(authority.substr(port_colon + 1), port) || port > 65535) return false;
  }
  return true;
}

}  // namespace

Result<SemVer> parse_semver(std::string_view text) {
  SemVer version;
  std::string_view core = text;
  // Build metadata is cut off before the dash is looked for, since it may hold dashes itself:
  // "1.3.0+b-5" has no pre-release.
  std::size_t plus = core.find('+');
  if (plus != std::string_view::npos) {
    version.build = std::string(core.substr(plus + 1));
    if (!identifiers_ok(version.build)) return AppError::message("invalid build metadata in version " + std::string(text));
    core = core.substr(0, plus);
  }
  std::size_t dash = core.find('-');
  if (dash != std::string_view::npos) {
    version.pre = std::string(core.substr(dash + 1));
    if (!identifiers_ok(version.pre)) return AppError::message("invalid pre-release in version " + std::string(text));
    core = core.substr(0, dash);
  }
  std::uint64_t* parts[] = {&version.major, &version.minor, &version.patch};
  std::size_t start = 0;
  for (int n = 0; n < 3; ++n) {
    std::size_t dot = n < 2 ? core.find('.', start) : core.size();
    if (dot == std::string_view::npos || !read_number(core.substr(start, dot - start), *parts[n])) {
      return AppError::message("invalid version " + std::string(text));
    }
    start = dot + 1;
  }
  return version;
}

Result<AppContext> generate_app_context(const AssetTable& assets) {
  Result<SemVer> version = parse_semver(config::kVersionText);
  if (!version) return version.error();
  if (!address_ok(config::kDevServerUrl)) {
    return AppError::message("invalid development address " + std::string(config::kDevServerUrl));
  }
  AppContext context;
  // Filled by position in PackageInfo's order; swapped strings would still compile.
  context.package = {std::string(config::kProductName), *version, std::string(config::kAuthors),
                     std::string(config::kDescription), std::string(config::kPackageName)};
  context.identifier = std::string(config::kIdentifier);
  WindowConfig& window = context.window;
  window.label = std::string(config::kWindowLabel);
  window.url = std::string(config::kWindowUrl);
  window.title = std::string(config::kWindowTitle);
  window.width = config::kWindowWidth;
  window.height = config::kWindowHeight;
  window.min_width = config::kWindowMinWidth;
  window.min_height = config::kWindowMinHeight;
  window.center = true;
  window.resizable = true;
  window.visible = true;
  window.focus = true;
  window.decorations = true;
  window.background = config::kBackground;
  window.drag_drop_enabled = true;
  window.zoom_hotkeys_enabled = false;
  window.use_https_scheme = false;
  context.content_security_policy = std::string(config::kContentSecurityPolicy);
  context.dev_server_url = std::string(config::kDevServerUrl);
  // Copies only the spans, so the tables behind them must outlive the context.
  context.assets = assets;
  return context;
}

}  // namespace mvd::shell
