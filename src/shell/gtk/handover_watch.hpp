#pragma once

#include <glib.h>

#include <functional>
#include <list>
#include <memory>

#include "platform/linux/single_instance.hpp"
#include "platform/single_instance.hpp"

namespace mvd::shell {

// The running instance's side of the single-instance guard on the GLib main loop: accepts
// hand-overs from peers of its own user without blocking (size cap, time limit) and passes each to
// `on_handover`. A guard without a socket is kept for its lock alone. Ending the watch releases
// the guard.
class HandoverWatch {
 public:
  HandoverWatch(platform::guard::Guard guard, std::function<void(const platform::Handover&)> on_handover);
  ~HandoverWatch();
  HandoverWatch(const HandoverWatch&) = delete;
  HandoverWatch& operator=(const HandoverWatch&) = delete;

 private:
  struct Connection {
    HandoverWatch* owner;
    std::unique_ptr<platform::guard::HandoverReader> reader;
    guint io_source = 0;
    guint timeout_source = 0;
  };
  static gboolean on_listen(gint fd, GIOCondition condition, gpointer self);
  static gboolean on_readable(gint fd, GIOCondition condition, gpointer connection);
  static gboolean on_timeout(gpointer connection);
  void drop(Connection* connection);

  platform::guard::Guard guard_;
  std::function<void(const platform::Handover&)> on_handover_;
  guint listen_source_ = 0;
  std::list<std::unique_ptr<Connection>> connections_;
};

}  // namespace mvd::shell
