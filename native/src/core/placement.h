#pragma once

#include <optional>
#include <string>

#include "core/platform.h"

namespace rv {

inline constexpr char MAIN_TRAY_ID[] = "main";
inline constexpr double EDGE_GAP_MIN = 8.0;

// The one tray icon's id when it exists (it does not before set-up built it).
std::optional<std::string> main_tray(App app);

// Moves the window next to the tray icon, inside the monitor's work area. With no icon rectangle
// known the toast goes to the corner of the primary monitor's panel where trays sit, and other
// windows, or the toast on a monitor without a panel, to the cursor. Sizes and margin are
// logical pixels. Every failure leaves the window where it is.
void position_near_tray(App app, const std::string& window, double width, double height,
                        double margin);

// Rounds halves away from zero and saturates at the 32-bit bounds; NaN gives 0.
int32_t round_to_i32(double value);

}  // namespace rv
