#include "host/x11_time.h"

#include <gdk/gdkx.h>

namespace rv::host {

guint32 x11_server_time(GtkWidget* widget) {
  GdkWindow* gdk = gtk_widget_get_window(widget);
  if (gdk && GDK_IS_X11_WINDOW(gdk)) return gdk_x11_get_server_time(gdk);
  return GDK_CURRENT_TIME;
}

}  // namespace rv::host
