// The automation hooks of the program users run: none of them does anything.

#include "shell/gtk/automation.hpp"

namespace mvd::shell::automation {

bool driven() { return false; }

void allow(WebKitWebContext*, std::function<WebKitWebView*()>) {}

void connect_close(WebKitWebView*, std::function<void()>) {}

std::optional<std::chrono::milliseconds> terminal_watch() { return std::nullopt; }

std::vector<std::string> document_start_scripts() { return {}; }

void record_key_presses(GtkWidget*) {}

}  // namespace mvd::shell::automation
