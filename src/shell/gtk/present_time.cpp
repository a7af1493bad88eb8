// Kept apart: the X11 headers define names (Status, None, ...) that clash with the program's own.
#include "shell/gtk/present_time.hpp"

#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

namespace mvd::shell {

guint32 present_time(GtkWidget* window) {
#ifdef GDK_WINDOWING_X11
  GdkWindow* native = gtk_widget_get_window(window);
  if (native != nullptr && GDK_IS_X11_WINDOW(native)) return gdk_x11_get_server_time(native);
#endif
  (void)window;
  return GDK_CURRENT_TIME;
}

}  // namespace mvd::shell
