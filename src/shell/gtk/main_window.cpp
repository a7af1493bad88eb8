#include "shell/gtk/main_window.hpp"

#include <cstdint>
#include <optional>

#include "platform/idle.hpp"
#include "shell/gtk/automation.hpp"
#include "shell/gtk/present_time.hpp"

namespace mvd::shell {

namespace {

// How long a close waits for the page at most. The page bounds its own before-lock work at 2 s;
// the rest is for the call to come back.
constexpr guint kCloseBoundMs = 3000;

// Runs the page's before-close hook, if it has one, and answers once it has settled.
constexpr const char* kBeforeCloseCall =
    "const finish = globalThis.morvathdeckBeforeClose;\n"
    "if (typeof finish === 'function') await finish();\n"
    "return true;";

}  // namespace

MainWindow::~MainWindow() { destroy(); }

void MainWindow::create(const WindowConfig& declared, WebKitWebView* view) {
  view_ = view;
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), declared.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), declared.width, declared.height);
  GdkGeometry hints{};
  hints.min_width = declared.min_width;
  hints.min_height = declared.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(GTK_WINDOW(window_), declared.resizable);
  gtk_window_set_decorated(GTK_WINDOW(window_), declared.decorations);
  gtk_window_set_position(GTK_WINDOW(window_), declared.center ? GTK_WIN_POS_CENTER : GTK_WIN_POS_NONE);
  gtk_window_set_role(GTK_WINDOW(window_), declared.label.c_str());

  GtkCssProvider* css = gtk_css_provider_new();
  char rule[96];
  g_snprintf(rule, sizeof rule, "window { background-color: #%02x%02x%02x; }", declared.background.red,
             declared.background.green, declared.background.blue);
  gtk_css_provider_load_from_data(css, rule, -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window_), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);

  // Files dragged onto the window land in the shell, which does nothing with them: the page
  // never sees them and is never navigated to them.
  gtk_drag_dest_unset(GTK_WIDGET(view_));
  if (declared.drag_drop_enabled) {
    gtk_drag_dest_set(window_, GTK_DEST_DEFAULT_ALL, nullptr, 0, GDK_ACTION_COPY);
    gtk_drag_dest_add_uri_targets(window_);
  }

  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  g_signal_connect(window_, "event", G_CALLBACK(&MainWindow::on_input_event), this);
  g_signal_connect(view_, "event", G_CALLBACK(&MainWindow::on_input_event), this);
  automation::record_key_presses(window_);
  g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                     static_cast<MainWindow*>(self)->request_close();
                     return TRUE;  // the window goes once the page has finished
                   }),
                   this);
  // The page itself may never close the window; only WebDriver's close in test builds goes this way.
  automation::connect_close(view_, [this] { request_close(); });
  g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                     static_cast<MainWindow*>(self)->window_ = nullptr;
                     gtk_main_quit();
                   }),
                   this);

  // Where the X11 screen saver cannot tell the idle time, the window's own input does.
  last_input_us_ = g_get_monotonic_time();
  platform::set_idle_fallback([this]() -> std::optional<std::uint64_t> {
    return static_cast<std::uint64_t>((g_get_monotonic_time() - last_input_us_) / 1000);
  });
}

void MainWindow::show(const WindowConfig& declared) {
  if (declared.visible) gtk_widget_show_all(window_);
  if (declared.focus) {
    gtk_window_present(GTK_WINDOW(window_));
    gtk_widget_grab_focus(GTK_WIDGET(view_));
  }
}

void MainWindow::bring_to_front() {
  if (window_ == nullptr) return;
  GtkWindow* window = GTK_WINDOW(window_);
  gtk_window_deiconify(window);
  gtk_window_present_with_time(window, present_time(window_));
}

void MainWindow::request_close() {
  if (window_ == nullptr || closing_) return;
  closing_ = true;
  close_bound_ = g_timeout_add(
      kCloseBoundMs,
      +[](gpointer self) -> gboolean {
        auto* window = static_cast<MainWindow*>(self);
        window->close_bound_ = 0;
        window->close_now();
        return G_SOURCE_REMOVE;
      },
      this);
  close_call_ = g_cancellable_new();
  webkit_web_view_call_async_javascript_function(view_, kBeforeCloseCall, -1, nullptr, nullptr, nullptr, close_call_,
                                                 &MainWindow::on_page_ready_to_close, this);
}

// Settled, failed or refused alike: the window goes. A cancelled call comes after the window has
// gone and touches nothing.
void MainWindow::on_page_ready_to_close(GObject* view, GAsyncResult* result, gpointer self) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value != nullptr) g_object_unref(value);
  bool cancelled = error != nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
  if (error != nullptr) g_error_free(error);
  if (!cancelled) static_cast<MainWindow*>(self)->close_now();
}

void MainWindow::close_now() {
  stop_waiting_for_page();
  if (window_ != nullptr) gtk_widget_destroy(window_);  // its "destroy" ends the event loop
}

void MainWindow::stop_waiting_for_page() {
  if (close_bound_ != 0) {
    g_source_remove(close_bound_);
    close_bound_ = 0;
  }
  if (close_call_ != nullptr) {
    g_cancellable_cancel(close_call_);
    g_clear_object(&close_call_);
  }
}

void MainWindow::destroy() {
  stop_waiting_for_page();
  if (view_ != nullptr) {
    platform::set_idle_fallback({});
    g_signal_handlers_disconnect_by_data(view_, this);
    view_ = nullptr;
  }
  if (window_ != nullptr) {
    GtkWidget* window = window_;
    window_ = nullptr;
    g_signal_handlers_disconnect_by_data(window, this);
    gtk_widget_destroy(window);
  }
}

gboolean MainWindow::on_input_event(GtkWidget*, GdkEvent* event, gpointer self) {
  switch (gdk_event_get_event_type(event)) {
    case GDK_KEY_PRESS:
    case GDK_KEY_RELEASE:
    case GDK_BUTTON_PRESS:
    case GDK_BUTTON_RELEASE:
    case GDK_MOTION_NOTIFY:
    case GDK_SCROLL:
    case GDK_TOUCH_BEGIN:
    case GDK_TOUCH_UPDATE: static_cast<MainWindow*>(self)->last_input_us_ = g_get_monotonic_time(); break;
    default: break;
  }
  return FALSE;  // the event goes on to the window and the page as usual
}

}  // namespace mvd::shell
