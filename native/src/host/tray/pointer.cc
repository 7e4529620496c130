#include "host/tray/pointer.h"

#include <gdk/gdk.h>

#include <algorithm>

namespace rv::host::tray {

std::optional<PhysicalPoint> pointer_position() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return std::nullopt;
  GdkSeat* seat = gdk_display_get_default_seat(display);
  GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
  if (pointer == nullptr) return std::nullopt;
  int x = 0;
  int y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  const int scale = scale_factor_at(x, y);
  return PhysicalPoint{static_cast<double>(x) * scale, static_cast<double>(y) * scale};
}

std::optional<Monitor> monitor_at(PhysicalPoint point) {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return std::nullopt;
  const int n = gdk_display_get_n_monitors(display);
  for (int i = 0; i < n; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    const int s = std::max(1, gdk_monitor_get_scale_factor(monitor));
    GdkRectangle g;
    gdk_monitor_get_geometry(monitor, &g);
    if (point.x < g.x * s || point.x >= (g.x + g.width) * s || point.y < g.y * s ||
        point.y >= (g.y + g.height) * s) {
      continue;
    }
    GdkRectangle area;
    gdk_monitor_get_workarea(monitor, &area);
    return Monitor{
        WorkArea{area.x * s, area.y * s, static_cast<uint32_t>(std::max(0, area.width * s)),
                 static_cast<uint32_t>(std::max(0, area.height * s))},
        static_cast<double>(s)};
  }
  return std::nullopt;
}

int scale_factor_at(int x, int y) {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return 1;
  GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x, y);
  if (monitor == nullptr) return 1;
  const int scale = gdk_monitor_get_scale_factor(monitor);
  return scale > 0 ? scale : 1;
}

}  // namespace rv::host::tray
