// The automation hooks of the end-to-end test build (MORVATHDECK_AUTOMATION=ON only).

#include "shell/gtk/automation.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <string>
#include <string_view>
#include <utility>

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

// The key log's file and the presses written to it last.
struct KeyLog {
  int fd;
  std::deque<std::pair<guint32, guint16>> recent;  // time and key code of each
};

// One line of the key log: the key as it is without modifiers (Tab for Shift+Tab, a for A), the
// key as pressed, and whether it is a modifier. A key the page leaves unhandled comes to the window
// a second time, the same event sent on by the web view: it is written once.
gboolean on_key_press(GtkWidget* window, GdkEventKey* event, gpointer data) {
  auto* log = static_cast<KeyLog*>(data);
  const std::pair<guint32, guint16> press{event->time, event->hardware_keycode};
  if (event->time != GDK_CURRENT_TIME) {
    if (std::find(log->recent.begin(), log->recent.end(), press) != log->recent.end()) return FALSE;
    log->recent.push_back(press);
    if (log->recent.size() > 64) log->recent.pop_front();
  }
  guint plain = 0;
  GdkKeymap* keymap = gdk_keymap_get_for_display(gtk_widget_get_display(window));
  if (!gdk_keymap_translate_keyboard_state(keymap, event->hardware_keycode, GdkModifierType(0), event->group, &plain,
                                           nullptr, nullptr, nullptr)) {
    plain = event->keyval;
  }
  const auto name = [](guint keyval) {
    const char* text = gdk_keyval_name(keyval);
    return std::string(text != nullptr ? text : "?");
  };
  const std::string line =
      name(plain) + "\t" + name(event->keyval) + "\t" + (event->is_modifier ? "modifier" : "key") + "\n";
  (void)::write(log->fd, line.data(), line.size());
  return FALSE;  // the key goes on as usual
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

void record_key_presses(GtkWidget* window) {
  const char* path = std::getenv("MORVATHDECK_TEST_KEY_LOG");
  if (path == nullptr || *path == '\0') return;
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  // Closed with the window.
  g_signal_connect_data(
      window, "key-press-event", G_CALLBACK(&on_key_press), new KeyLog{fd, {}},
      +[](gpointer data, GClosure*) {
        auto* log = static_cast<KeyLog*>(data);
        ::close(log->fd);
        delete log;
      },
      GConnectFlags(0));
}

}  // namespace mvd::shell::automation
