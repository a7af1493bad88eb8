#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <list>
#include <memory>
#include <utility>

#include "shell/gtk/descriptor_watch.hpp"
#include "shell/services.hpp"

namespace mvd::shell {

// The desktop for the framework services: GTK's native file choosers, shown without blocking and
// modal to the main window, GIO's default handlers for addresses (no shell in between), and the
// main loop's watch of descriptors for answers that come later.
class GtkDesktop final : public Desktop {
 public:
  // `parent` answers the window the choosers belong to (none while it does not exist).
  explicit GtkDesktop(std::function<GtkWindow*()> parent) : parent_(std::move(parent)) {}
  ~GtkDesktop() override;  // closes the choosers still open and ends the watches; their calls stay unanswered
  GtkDesktop(const GtkDesktop&) = delete;
  GtkDesktop& operator=(const GtkDesktop&) = delete;

  void choose(const ChooserRequest& request, Reply reply) override;
  Status open_uri(const std::string& address) override;
  void when_readable(int descriptor, std::function<void()> ready) override { watch_.add(descriptor, std::move(ready)); }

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
  DescriptorWatch watch_;
};

}  // namespace mvd::shell
