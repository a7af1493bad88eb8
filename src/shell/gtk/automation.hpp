#pragma once

#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// The hooks through which WebKitWebDriver drives the program in the end-to-end tests. They do their
// work only in the build made for those tests (MORVATHDECK_AUTOMATION=ON), which builds
// automation.cpp; the program users run is built with automation_off.cpp, where each of them does
// nothing.
namespace mvd::shell::automation {

// Whether WebKitWebDriver started this program: it passes the address of its inspector server in
// WEBKIT_INSPECTOR_SERVER. The view is then built controlled by automation.
bool driven();

// Allows automation on the web context; a session WebDriver starts drives the view `view` answers.
void allow(WebKitWebContext* context, std::function<WebKitWebView*()> view);

// WebDriver's close of the window, which reaches the view (the page itself can never close it),
// goes through `request_close` like the window's own close button.
void connect_close(WebKitWebView* view, std::function<void()> request_close);

// MORVATHDECK_TEST_TERMINAL_WATCH_MS=N (a whole number from 1 to 600000) watches a launch's
// terminal N milliseconds instead of the program's own watch, so that a test can look at the window
// while a launch waits for its terminal; none otherwise.
std::optional<std::chrono::milliseconds> terminal_watch();

// Scripts the page gets before its own: MORVATHDECK_TEST_TIME_SCALE=N (a whole number from 2 to
// 1000) makes the page's long waits (idle poll and lock timeout, session tracker) N times shorter,
// so that tests need not wait minutes.
std::vector<std::string> document_start_scripts();

// MORVATHDECK_TEST_KEY_LOG=<file> appends a line to that file for every key press `window`
// receives, before anything in the window handles it: the key without modifiers applied, the key as
// pressed and whether it is a modifier, separated by tabs. The end-to-end tests tell by it a key lost
// before the window from one the window received and the page never saw.
void record_key_presses(GtkWidget* window);

}  // namespace mvd::shell::automation
