#pragma once

#include <optional>

#include "core/geometry.h"

namespace rv::host::tray {

// The pointer's position on the screen in physical pixels; none without a display or pointer.
std::optional<PhysicalPoint> pointer_position();

// The monitor whose screen holds a point given in physical pixels, its work area in physical
// pixels; none without a display or off every screen.
std::optional<Monitor> monitor_at(PhysicalPoint point);

// The scale factor of the monitor at a point given in GDK's (logical) screen coordinates.
int scale_factor_at(int x, int y);

}  // namespace rv::host::tray
