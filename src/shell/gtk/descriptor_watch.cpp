/*
 * Runs a stored function once when its descriptor becomes ready: add() gives GLib a raw pointer to
 * a heap-held entry, and on_ready() takes that entry off the list before the call and ends the
 * source by its return value.
 */
#include "shell/gtk/descriptor_watch.hpp"

#include <glib-unix.h>

#include <utility>

namespace mvd::shell {

DescriptorWatch::~DescriptorWatch() {
  for (const std::unique_ptr<Waiting>& waiting : waiting_) g_source_remove(waiting->source);
}

void DescriptorWatch::add(int descriptor, std::function<void()> ready) {
  auto waiting = std::make_unique<Waiting>(Waiting{this, std::move(ready)});
  waiting->source = g_unix_fd_add(descriptor, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                                  &DescriptorWatch::on_ready, waiting.get());
  waiting_.push_back(std::move(waiting));
}

gboolean DescriptorWatch::on_ready(gint, GIOCondition, gpointer data) {
  auto* waiting = static_cast<Waiting*>(data);
  DescriptorWatch* self = waiting->owner;
  // Out of the list before it runs: what it calls may add a watch of its own.
  std::function<void()> ready = std::move(waiting->ready);
  // This frees the entry, so waiting must not be used from here on; only the moved-out function
  // is.
  self->waiting_.remove_if([&](const std::unique_ptr<Waiting>& w) { return w.get() == waiting; });
  ready();
  return G_SOURCE_REMOVE;
}

}  // namespace mvd::shell
