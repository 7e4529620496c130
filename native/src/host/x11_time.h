#pragma once

#include <gtk/gtk.h>

namespace rv::host {

// The X server's current time for this window, so a window manager's focus-stealing check lets
// the window come forward; GDK_CURRENT_TIME where there is no X11 window. Kept apart because the
// X11 headers define macros (Status, None) that clash with ordinary C++ names.
guint32 x11_server_time(GtkWidget* widget);

}  // namespace rv::host
