// The automation hooks of the end-to-end test build (MORVATHDECK_AUTOMATION=ON only).

#include "shell/gtk/automation.hpp"

#include <cstdlib>
#include <string_view>

#include "shell/config.hpp"

namespace mvd::shell::automation {

namespace {

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer view) {
  return (*static_cast<std::function<WebKitWebView*()>*>(view))();
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer view) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, std::string(config::kPackageName).c_str());
  webkit_application_info_set_version(info, kAppVersionMajor, kAppVersionMinor, kAppVersionPatch);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(&on_create_web_view), view);
}

}  // namespace

bool driven() { return std::getenv("WEBKIT_INSPECTOR_SERVER") != nullptr; }

void allow(WebKitWebContext* context, std::function<WebKitWebView*()> view) {
  webkit_web_context_set_automation_allowed(context, TRUE);
  // Kept as long as the context, which lives until the program ends.
  auto* kept = new std::function<WebKitWebView*()>(std::move(view));
  g_signal_connect_data(
      context, "automation-started", G_CALLBACK(&on_automation_started), kept,
      +[](gpointer data, GClosure*) { delete static_cast<std::function<WebKitWebView*()>*>(data); }, GConnectFlags(0));
}

void connect_close(WebKitWebView* view, std::function<void()> request_close) {
  if (!driven()) return;
  auto* kept = new std::function<void()>(std::move(request_close));
  g_signal_connect_data(
      view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer data) { (*static_cast<std::function<void()>*>(data))(); }),
      kept, +[](gpointer data, GClosure*) { delete static_cast<std::function<void()>*>(data); }, GConnectFlags(0));
}

std::optional<std::chrono::milliseconds> terminal_watch() {
  const char* text = std::getenv("MORVATHDECK_TEST_TERMINAL_WATCH_MS");
  if (text == nullptr) return std::nullopt;
  std::string_view digits = text;
  if (digits.empty() || digits.size() > 6 || digits.find_first_not_of("0123456789") != std::string_view::npos)
    return std::nullopt;
  const int ms = std::atoi(text);
  if (ms < 1 || ms > 600000) return std::nullopt;
  return std::chrono::milliseconds(ms);
}

std::vector<std::string> document_start_scripts() {
  const char* text = std::getenv("MORVATHDECK_TEST_TIME_SCALE");
  if (text == nullptr) return {};
  std::string_view digits = text;
  if (digits.empty() || digits.size() > 4 || digits.find_first_not_of("0123456789") != std::string_view::npos)
    return {};
  int scale = std::atoi(text);
  if (scale < 2 || scale > 1000) return {};
  return {"globalThis.__morvathdeckTimeScale = " + std::to_string(scale) + ";"};
}

}  // namespace mvd::shell::automation
