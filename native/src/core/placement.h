#pragma once

#include <optional>
#include <string>

#include "core/platform.h"

namespace rv {

inline constexpr char MAIN_TRAY_ID[] = "main";
inline constexpr double EDGE_GAP_MIN = 8.0;

// The one tray icon's id when it exists (it does not before set-up built it).
std::optional<std::string> main_tray(App app);

// Moves the window next to the tray icon (or the cursor when no icon rectangle is known), inside
// the monitor's work area. Sizes and margin are logical pixels. Every failure leaves the window
// where it is.
void position_near_tray(App app, const std::string& window, double width, double height,
                        double margin);

// Rounds halves away from zero and saturates at the 32-bit bounds; NaN gives 0.
int32_t round_to_i32(double value);

}  // namespace rv
