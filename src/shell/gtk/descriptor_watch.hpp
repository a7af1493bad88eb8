#pragma once

#include <glib.h>

#include <cstddef>
#include <functional>
#include <list>
#include <memory>

namespace mvd::shell {

// Answers that wait on a descriptor, on the GLib main loop (the default main context): each
// callback runs once, when its descriptor can be read without waiting or has hung up. Callbacks
// still waiting when the watch ends are dropped uncalled.
class DescriptorWatch {
 public:
  DescriptorWatch() = default;
  ~DescriptorWatch();
  DescriptorWatch(const DescriptorWatch&) = delete;
  DescriptorWatch& operator=(const DescriptorWatch&) = delete;

  void add(int descriptor, std::function<void()> ready);
  // How many callbacks are still waiting.
  std::size_t waiting() const { return waiting_.size(); }

 private:
  struct Waiting {
    DescriptorWatch* owner;
    std::function<void()> ready;
    guint source = 0;
  };
  static gboolean on_ready(gint descriptor, GIOCondition condition, gpointer waiting);

  std::list<std::unique_ptr<Waiting>> waiting_;
};

}  // namespace mvd::shell
