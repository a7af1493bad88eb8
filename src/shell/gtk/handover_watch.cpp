/*
 * Accepts peers on the guard's socket from the main loop, reads their text and passes the decoded
 * result to the callback. on_listen() gives a peer it takes on a Connection with two sources, one
 * for data and one for the time limit; whichever ends the connection calls drop(), which removes
 * the other. Both sources hold a raw Connection pointer, so neither may be left running when the
 * entry is freed.
 */
#include "shell/gtk/handover_watch.hpp"

#include <glib-unix.h>

#include <utility>

namespace mvd::shell {

namespace {

// At most this many second starts are read at once; more are turned away.
constexpr std::size_t kMaxConnections = 8;
// A second start has this long to deliver its text.
constexpr guint kHandoverTimeLimitMs = 2000;

}  // namespace

HandoverWatch::HandoverWatch(platform::guard::Guard guard, std::function<void(const platform::Handover&)> on_handover)
    : guard_(std::move(guard)), on_handover_(std::move(on_handover)) {
  // A guard that could not make its socket only holds its lock.
  if (guard_.listening()) listen_source_ = g_unix_fd_add(guard_.listen_fd(), G_IO_IN, &HandoverWatch::on_listen, this);
}

HandoverWatch::~HandoverWatch() {
  if (listen_source_ != 0) g_source_remove(listen_source_);
  for (const std::unique_ptr<Connection>& connection : connections_) {
    if (connection->io_source != 0) g_source_remove(connection->io_source);
    if (connection->timeout_source != 0) g_source_remove(connection->timeout_source);
  }
  connections_.clear();
  guard_.release();
}

gboolean HandoverWatch::on_listen(gint, GIOCondition, gpointer data) {
  auto* self = static_cast<HandoverWatch*>(data);
  // Takes the waiting peers in one go until accept_peer() gives -1; another negative value skips
  // just that peer.
  for (;;) {
    int fd = self->guard_.accept_peer();
    if (fd == -1) break;
    if (fd < 0) continue;  // another user's peer, already closed
    // With 8 entries in the list, a ninth peer gets a reader that ends with this block, with
    // nothing read or answered.
    if (self->connections_.size() >= kMaxConnections) {
      platform::guard::HandoverReader turned_away(fd);
      continue;
    }
    auto connection = std::make_unique<Connection>();
    connection->owner = self;
    connection->reader = std::make_unique<platform::guard::HandoverReader>(fd);
    connection->io_source = g_unix_fd_add(fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                                          &HandoverWatch::on_readable, connection.get());
    // The limit runs from here and data does not renew it, so a text that comes in pieces has 2000
    // ms in all.
    connection->timeout_source = g_timeout_add(kHandoverTimeLimitMs, &HandoverWatch::on_timeout, connection.get());
    self->connections_.push_back(std::move(connection));
  }
  return G_SOURCE_CONTINUE;
}

gboolean HandoverWatch::on_readable(gint, GIOCondition, gpointer data) {
  auto* connection = static_cast<Connection*>(data);
  platform::guard::HandoverReader::Step step = connection->reader->read_available();
  if (step == platform::guard::HandoverReader::Step::More) return G_SOURCE_CONTINUE;
  HandoverWatch* self = connection->owner;
  connection->io_source = 0;  // ended by the return below
  if (step == platform::guard::HandoverReader::Step::Done) {
    platform::Handover handover = platform::decode_handover(connection->reader->text());
    if (self->on_handover_) self->on_handover_(handover);
    // Only a complete text is answered, after the callback has returned. A step that is neither
    // More nor Done drops the connection without an answer.
    connection->reader->answer();
  }
  self->drop(connection);
  return G_SOURCE_REMOVE;
}

gboolean HandoverWatch::on_timeout(gpointer data) {
  auto* connection = static_cast<Connection*>(data);
  connection->timeout_source = 0;  // ended by the return below
  connection->owner->drop(connection);
  return G_SOURCE_REMOVE;
}

// A source id of 0 is skipped, which is why a handler clears its own id before calling this: GLib
// would otherwise be asked to end the same source twice.
void HandoverWatch::drop(Connection* connection) {
  if (connection->io_source != 0) g_source_remove(connection->io_source);
  if (connection->timeout_source != 0) g_source_remove(connection->timeout_source);
  connections_.remove_if([&](const std::unique_ptr<Connection>& c) { return c.get() == connection; });
}

}  // namespace mvd::shell
