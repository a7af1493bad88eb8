#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/config.hpp"

namespace mvd::shell {

// The window "main" around the page's view: its size and limits, its background until the page
// paints, the files dropped on it (taken by the window, never by the page), the time of its last
// input (the idle time where the X11 screen saver cannot tell it) and the close handshake with the
// page. Closing it ends the event loop.
class MainWindow {
 public:
  MainWindow() = default;
  ~MainWindow();
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // Builds the window as declared around `view`; shown by show().
  void create(const WindowConfig& declared, WebKitWebView* view);
  // Shows the window and gives the page the keyboard focus, as declared.
  void show(const WindowConfig& declared);

  // None before create() and once the window has gone.
  GtkWindow* window() const { return window_ != nullptr ? GTK_WINDOW(window_) : nullptr; }

  // The single-instance callback's work: un-minimises the window and brings it to the front with
  // the keyboard focus; nothing while there is no window.
  void bring_to_front();

  // Closing the window: the page first finishes what it does before a lock (a pending notes save,
  // the tour's sample), then the window goes; a page that does not answer in time is not waited
  // for. A second request while the page is finishing changes nothing.
  void request_close();

  // Destroys the window without asking the page (the program's end).
  void destroy();

 private:
  void close_now();
  void stop_waiting_for_page();
  static void on_page_ready_to_close(GObject* view, GAsyncResult* result, gpointer self);
  static gboolean on_input_event(GtkWidget* widget, GdkEvent* event, gpointer self);

  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  gint64 last_input_us_ = 0;  // monotonic time of the window's last key or pointer event
  bool closing_ = false;
  guint close_bound_ = 0;               // the timeout that closes the window regardless
  GCancellable* close_call_ = nullptr;  // the page's before-close call
};

}  // namespace mvd::shell
