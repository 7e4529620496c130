#pragma once

#include <cstdint>
#include <variant>

namespace rv {

struct PhysicalPosition {
  int32_t x = 0;
  int32_t y = 0;
};
struct LogicalPosition {
  double x = 0;
  double y = 0;
};
struct PhysicalSize {
  uint32_t width = 0;
  uint32_t height = 0;
};
struct LogicalSize {
  double width = 0;
  double height = 0;
};

// The tray icon's rectangle exactly as an event carried it; placement converts it with the scale.
struct TrayRect {
  std::variant<PhysicalPosition, LogicalPosition> position;
  std::variant<PhysicalSize, LogicalSize> size;
};

// A point in physical pixels (the cursor).
struct PhysicalPoint {
  double x = 0;
  double y = 0;
};

// A monitor's work area (the screen less panels) in physical pixels, and its scale factor.
struct WorkArea {
  int32_t x = 0;
  int32_t y = 0;
  uint32_t width = 0;
  uint32_t height = 0;
};
struct Monitor {
  WorkArea work_area;
  double scale_factor = 1.0;
  // The whole monitor in physical pixels; empty when the desktop did not tell.
  WorkArea bounds{};
};

}  // namespace rv
