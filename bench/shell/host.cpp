// The two programs the start-up benchmark compares, in one executable so both are linked alike:
//
//   bench_shell_host shell FD     Morvathdeck's own shell (the same code as the program)
//   bench_shell_host minimal FD   a minimal GTK + WebKitGTK program: one window, one static page
//                                 served from a custom scheme, one message handler with reply
//   ... FD idle                   the same, but staying up after the first answer
//
// Each writes one byte to FD when the page's first command call has been answered.

#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "shell/assets.hpp"
#include "shell/gtk/gtk_shell.hpp"

namespace {

int g_fd = -1;
bool g_stay = false;

void first_answer() {
  if (g_fd < 0) return;
  char byte = '!';
  (void)!write(g_fd, &byte, 1);
  close(g_fd);
  g_fd = -1;
  if (!g_stay) gtk_main_quit();
}

// Calls a command once the document has loaded; whichever answer comes first (the page's own
// calls or this one) is the one timed.
constexpr const char* kFirstCall =
    "window.webkit.messageHandlers.%s.postMessage({cmd: 'list_profiles', args: {}});";

int run_shell() {
  mvd::shell::GtkShell shell;
  shell.set_answer_observer([](std::string_view) { first_answer(); });
  char script[256];
  std::snprintf(script, sizeof script, kFirstCall, "morvathdeck");
  shell.add_user_script(script);
  return mvd::shell::run_application(shell, mvd::shell::embedded_assets(), std::cerr);
}

constexpr const char* kMinimalPage =
    "<!doctype html><html><head><meta charset=\"UTF-8\"><title>minimal</title></head>"
    "<body style=\"background:#0B0E14;\"><div id=\"app\"></div><script>"
    "window.webkit.messageHandlers.bench.postMessage({cmd: 'ping', args: {}})"
    ".then(function (r) { document.getElementById('app').textContent = r; });"
    "</script></body></html>";

void serve_minimal(WebKitURISchemeRequest* request, gpointer) {
  GInputStream* stream = g_memory_input_stream_new_from_data(kMinimalPage, std::strlen(kMinimalPage), nullptr);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(std::strlen(kMinimalPage)), "text/html");
  g_object_unref(stream);
}

gboolean on_minimal_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer) {
  JSCValue* answer = jsc_value_new_string(jsc_value_get_context(message), "{\"ok\":true,\"value\":[]}");
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  first_answer();
  return TRUE;
}

int run_minimal() {
  if (!gtk_init_check(nullptr, nullptr)) return 101;
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, "bench", serve_minimal, nullptr, nullptr);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "bench", nullptr);
  g_signal_connect(content, "script-message-with-reply-received::bench", G_CALLBACK(on_minimal_message), nullptr);
  GtkWidget* view = GTK_WIDGET(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 960, 640);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bench://localhost/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  g_object_unref(content);
  g_object_unref(context);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: bench_shell_host shell|minimal FD [idle]\n";
    return 2;
  }
  g_fd = std::atoi(argv[2]);
  g_stay = argc > 3 && std::string(argv[3]) == "idle";
  std::string mode = argv[1];
  if (mode == "shell") return run_shell();
  if (mode == "minimal") return run_minimal();
  std::cerr << "unknown mode " << mode << "\n";
  return 2;
}
