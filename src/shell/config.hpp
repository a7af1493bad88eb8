#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "shell/assets.hpp"
#include "shell/version.hpp"
#include "text/result.hpp"

namespace mvd::shell {

// Everything that fixes how the shell presents and protects the application. All of it is settled
// when the program is built; nothing is read at run time.
namespace config {

// The identity, as CMakeLists.txt writes it (shell/version.hpp).
inline constexpr std::string_view kProductName = kAppName;
inline constexpr std::string_view kVersionText = kAppVersion;
inline constexpr std::string_view kIdentifier = kAppIdentifier;
inline constexpr std::string_view kPackageName = kAppPackageName;
inline constexpr std::string_view kAuthors = kAppAuthors;
inline constexpr std::string_view kDescription = kAppDescription;

// The one window.
inline constexpr std::string_view kWindowLabel = "main";
inline constexpr std::string_view kWindowUrl = "index.html";
inline constexpr std::string_view kWindowTitle = kProductName;
inline constexpr int kWindowWidth = 960;
inline constexpr int kWindowHeight = 640;
inline constexpr int kWindowMinWidth = 760;
inline constexpr int kWindowMinHeight = 480;

struct Rgba {
  std::uint8_t red, green, blue, alpha;
};
// Fills the window until the page paints; the page's own base background is the same colour.
inline constexpr Rgba kBackground{0x0B, 0x0E, 0x14, 0xFF};

// The page's security policy, before the asset table's script hashes are added.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; style-src 'self' 'unsafe-inline'";

// Only a development build loads its page from here; this program always serves its own assets.
inline constexpr std::string_view kDevServerUrl = "http://localhost:5180/";

// The address scheme under which the page and its files are served. The page's origin is
// kScheme "://" kHost.
inline constexpr std::string_view kScheme = "morvathdeck";
inline constexpr std::string_view kHost = "localhost";

// The name of the page-to-native message handler (window.webkit.messageHandlers.NAME).
inline constexpr std::string_view kBridgeHandler = "morvathdeck";

// Stack of the short-lived thread that builds the application context.
inline constexpr std::size_t kContextThreadStack = 8u * 1024u * 1024u;

}  // namespace config

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre;    // empty when there is none
  std::string build;  // empty when there is none

  bool operator==(const SemVer&) const = default;
};

// Reads a semantic version ("1.3.0", "1.3.0-rc.1+b5").
Result<SemVer> parse_semver(std::string_view text);

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string package_name;
};

struct WindowConfig {
  std::string label;
  std::string url;
  std::string title;
  int width = 0, height = 0;
  int min_width = 0, min_height = 0;
  bool center = false, resizable = false, visible = false, focus = false, decorations = false;
  config::Rgba background{0, 0, 0, 0};
  bool drag_drop_enabled = false;  // drops go to the shell, never to the page
  bool zoom_hotkeys_enabled = false;
  bool use_https_scheme = false;
};

// The application context: built once at start-up and handed whole to the shell.
struct AppContext {
  PackageInfo package;
  std::string identifier;
  WindowConfig window;
  std::string content_security_policy;
  std::string dev_server_url;
  AssetTable assets;
};

// Builds the context around the embedded asset table. Fails only when one of its fixed texts does
// not read (the version as a semantic version, the development server's address).
Result<AppContext> generate_app_context(const AssetTable& assets);

}  // namespace mvd::shell
