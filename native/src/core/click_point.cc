#include "core/click_point.h"

#include <algorithm>
#include <cmath>

namespace rv {
namespace {

bool inside(const WorkArea& area, PhysicalPoint p) {
  return p.x >= area.x && p.y >= area.y && p.x < area.x + static_cast<double>(area.width) &&
         p.y < area.y + static_cast<double>(area.height);
}

}  // namespace

PhysicalPoint click_point(PhysicalPoint host, std::optional<PhysicalPoint> pointer,
                          const std::function<std::optional<Monitor>(PhysicalPoint)>& monitor_at) {
  if (!pointer) return host;
  if (host.x == 0 && host.y == 0) return *pointer;
  const std::optional<Monitor> under_pointer = monitor_at(*pointer);
  const double scale = under_pointer ? under_pointer->scale_factor : 1.0;
  const double distance = std::max(std::abs(host.x - pointer->x), std::abs(host.y - pointer->y));
  if (distance <= CLICK_POINT_NEAR * scale) return host;
  // A pointer over a panel is where the click was; one out in the work area says nothing (a
  // host may activate the item from the keyboard).
  const bool pointer_on_panel = under_pointer && !inside(under_pointer->work_area, *pointer);
  return pointer_on_panel ? *pointer : host;
}

}  // namespace rv
