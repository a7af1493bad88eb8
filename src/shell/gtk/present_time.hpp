#pragma once

#include <gtk/gtk.h>

namespace mvd::shell {

// The time to present a window with: a window manager brings a window forward for a request at
// least as new as the user's last input, so on X11 the server's current time, else none.
guint32 present_time(GtkWidget* window);

}  // namespace mvd::shell
