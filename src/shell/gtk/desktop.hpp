#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <list>
#include <memory>

#include "shell/services.hpp"

namespace mvd::shell {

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

}  // namespace mvd::shell
