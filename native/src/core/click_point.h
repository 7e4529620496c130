#pragma once

#include <functional>
#include <optional>

#include "core/geometry.h"

namespace rv {

// How far (logical pixels) a host's click point may lie from the pointer and still be taken as
// the click: an icon and the panel around it.
inline constexpr double CLICK_POINT_NEAR = 64.0;

// Where the user clicked a StatusNotifierItem, from what the host sent and what the desktop
// says. Hosts differ: most send the pointer's screen position, some (0, 0) when they do not
// know, MATE's panel a point relative to its applet. A point far from a pointer that rests on
// a panel is one of the latter; the pointer is then the better guess. monitor_at answers the
// monitor whose screen holds a point, none off every screen.
PhysicalPoint click_point(PhysicalPoint host, std::optional<PhysicalPoint> pointer,
                          const std::function<std::optional<Monitor>(PhysicalPoint)>& monitor_at);

}  // namespace rv
