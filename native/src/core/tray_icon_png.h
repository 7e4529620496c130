#pragma once

#include <cstdint>
#include <span>

namespace rv {

// The tray picture embedded in the binary: a 32 x 32 opaque PNG (truecolour, no alpha).
std::span<const uint8_t> tray_icon_png();

}  // namespace rv
