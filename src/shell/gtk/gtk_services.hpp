#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <list>
#include <memory>

#include "shell/guard.hpp"
#include "shell/handover.hpp"
#include "shell/services.hpp"

namespace mvd::shell {

// The time to present a window with: a window manager brings a window forward for a request at
// least as new as the user's last input, so on X11 the server's current time, else none.
guint32 present_time(GtkWidget* window);

// The desktop for the framework services: GTK's native file choosers, shown without blocking and
// modal to the main window, and GIO's default handlers for addresses (no shell in between).
class GtkDesktop final : public Desktop {
 public:
  // `parent` answers the window the choosers belong to (none while it does not exist).
  explicit GtkDesktop(std::function<GtkWindow*()> parent) : parent_(std::move(parent)) {}
  ~GtkDesktop() override;  // closes the choosers still open; their calls stay unanswered
  GtkDesktop(const GtkDesktop&) = delete;
  GtkDesktop& operator=(const GtkDesktop&) = delete;

  void choose(const ChooserRequest& request, Reply reply) override;
  Status open_uri(const std::string& address) override;

 private:
  struct Pending {
    GtkDesktop* owner;
    GtkFileChooserNative* dialog;
    ChooserRequest request;
    Reply reply;
    gulong response_handler;
  };
  static void on_response(GtkNativeDialog* dialog, gint response, gpointer pending);
  void forget(Pending* pending);

  std::function<GtkWindow*()> parent_;
  std::list<std::unique_ptr<Pending>> pending_;
};

// The running instance's side of the single-instance guard on the GLib main loop: accepts
// hand-overs from peers of its own user without blocking (size cap, time limit) and passes each to
// `on_handover`. Ending the watch releases the guard.
class HandoverWatch {
 public:
  HandoverWatch(guard::Guard guard, std::function<void(const Handover&)> on_handover);
  ~HandoverWatch();
  HandoverWatch(const HandoverWatch&) = delete;
  HandoverWatch& operator=(const HandoverWatch&) = delete;

 private:
  struct Connection {
    HandoverWatch* owner;
    std::unique_ptr<guard::HandoverReader> reader;
    guint io_source = 0;
    guint timeout_source = 0;
  };
  static gboolean on_listen(gint fd, GIOCondition condition, gpointer self);
  static gboolean on_readable(gint fd, GIOCondition condition, gpointer connection);
  static gboolean on_timeout(gpointer connection);
  void drop(Connection* connection);

  guard::Guard guard_;
  std::function<void(const Handover&)> on_handover_;
  guint listen_source_ = 0;
  std::list<std::unique_ptr<Connection>> connections_;
};

}  // namespace mvd::shell
