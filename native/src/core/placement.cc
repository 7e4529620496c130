#include "core/placement.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>

#include "core/delayed_hides.h"
#include "core/popup.h"

namespace rv {
namespace {

// What the window is placed next to, in physical pixels; a point has no size.
struct Anchor {
  double left = 0;
  double top = 0;
  double width = 0;
  double height = 0;
  double centre_x() const { return left + width * 0.5; }
  double centre_y() const { return top + height * 0.5; }
  double bottom() const { return top + height; }
};

// The scale that converts a logical icon rectangle: the popup's, whichever window is placed.
double conversion_scale(App app) {
  if (!app.p().find_window(MAIN_LABEL)) return 1.0;
  const Result<double> scale = app.p().window_scale_factor(MAIN_LABEL);
  return scale.ok() ? *scale : 1.0;
}

std::optional<TrayRect> candidate_rect(App app) {
  if (std::optional<TrayRect> stored = app.s().tray_rect.get()) return stored;
  const std::optional<std::string> tray = main_tray(app);
  if (!tray) return std::nullopt;
  Result<std::optional<TrayRect>> asked = app.p().tray_icon_rect(*tray);
  if (!asked.ok()) return std::nullopt;
  return *asked;
}

Anchor to_physical(const TrayRect& rect, double scale) {
  Anchor a;
  std::visit(
      [&](const auto& pos) {
        const double s = std::is_same_v<std::decay_t<decltype(pos)>, LogicalPosition> ? scale : 1.0;
        a.left = static_cast<double>(pos.x) * s;
        a.top = static_cast<double>(pos.y) * s;
      },
      rect.position);
  std::visit(
      [&](const auto& size) {
        const double s = std::is_same_v<std::decay_t<decltype(size)>, LogicalSize> ? scale : 1.0;
        a.width = static_cast<double>(size.width) * s;
        a.height = static_cast<double>(size.height) * s;
      },
      rect.size);
  return a;
}

// Where the tray icon probably is when nothing has told yet (a StatusNotifierItem host never
// does; a click tells the point): the end of the panel that trays take, the right end of a top
// or bottom panel and the bottom end of a side panel. The panel is the widest strip of the
// monitor left out of its work area; none without one.
std::optional<Anchor> guessed_tray_corner(const Monitor& m) {
  const WorkArea& b = m.bounds;
  const WorkArea& w = m.work_area;
  if (b.width == 0 || b.height == 0) return std::nullopt;
  const double b_right = b.x + static_cast<double>(b.width);
  const double b_bottom = b.y + static_cast<double>(b.height);
  const double w_right = w.x + static_cast<double>(w.width);
  const double w_bottom = w.y + static_cast<double>(w.height);
  const double bottom = b_bottom - w_bottom;
  const double top = w.y - static_cast<double>(b.y);
  const double right = b_right - w_right;
  const double left = w.x - static_cast<double>(b.x);
  const double widest = std::max({bottom, top, right, left});
  if (widest <= 0) return std::nullopt;
  if (bottom == widest) return Anchor{b_right - bottom, w_bottom, bottom, bottom};
  if (top == widest) return Anchor{b_right - top, static_cast<double>(b.y), top, top};
  if (right == widest) return Anchor{w_right, b_bottom - right, right, right};
  return Anchor{static_cast<double>(b.x), b_bottom - left, left, left};
}

std::optional<Anchor> find_anchor(App app, const std::string& window) {
  const double scale = conversion_scale(app);
  if (std::optional<TrayRect> rect = candidate_rect(app)) {
    const Anchor a = to_physical(*rect, scale);
    if (a.width > 0 && a.height > 0) return a;
  }
  // The toast comes by itself, so the pointer may be anywhere; the popup comes from the menu,
  // and the pointer is where the user just chose it, next to the panel.
  if (window == NOTIFICATION_LABEL) {
    const Result<std::optional<Monitor>> primary = app.p().primary_monitor();
    if (primary.ok() && primary->has_value()) {
      if (std::optional<Anchor> corner = guessed_tray_corner(**primary)) return corner;
    }
  }
  const Result<PhysicalPoint> cursor = app.p().cursor_position();
  if (!cursor.ok()) return std::nullopt;
  return Anchor{cursor->x, cursor->y, 0, 0};
}

std::optional<Monitor> find_monitor(App app, const Anchor& anchor) {
  const Result<std::optional<Monitor>> at =
      app.p().monitor_from_point(PhysicalPoint{anchor.centre_x(), anchor.centre_y()});
  if (at.ok() && at->has_value()) return **at;
  const Result<std::optional<Monitor>> primary = app.p().primary_monitor();
  if (primary.ok() && primary->has_value()) return **primary;
  return std::nullopt;
}

PhysicalPosition place(const Anchor& anchor, const Monitor& monitor, double width, double height,
                       double margin) {
  const double s = monitor.scale_factor;
  const double left = monitor.work_area.x;
  const double top = monitor.work_area.y;
  const double right = left + monitor.work_area.width;
  const double bottom = top + monitor.work_area.height;
  const double w = width * s;
  const double h = height * s;
  const double m = margin * s;
  double y = anchor.top - h - m;
  if (y < top) y = anchor.bottom() + m;
  double x = anchor.centre_x() - w * 0.5;
  const double gap = std::max(m, EDGE_GAP_MIN * s);
  const double x_low = left + gap;
  const double x_high = std::max(right - w - gap, x_low);
  const double y_low = top + gap;
  const double y_high = std::max(bottom - h - gap, y_low);
  x = std::min(x_high, std::max(x, x_low));
  y = std::min(y_high, std::max(y, y_low));
  return PhysicalPosition{round_to_i32(x), round_to_i32(y)};
}

}  // namespace

std::optional<std::string> main_tray(App app) {
  if (!app.p().find_tray(MAIN_TRAY_ID)) return std::nullopt;
  return std::string(MAIN_TRAY_ID);
}

int32_t round_to_i32(double value) {
  if (std::isnan(value)) return 0;
  const double rounded = std::round(value);  // halves away from zero
  constexpr double kMin = std::numeric_limits<int32_t>::min();
  constexpr double kMax = std::numeric_limits<int32_t>::max();
  if (rounded <= kMin) return std::numeric_limits<int32_t>::min();
  if (rounded >= kMax) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(rounded);
}

void position_near_tray(App app, const std::string& window, double width, double height,
                        double margin) {
  const std::optional<Anchor> anchor = find_anchor(app, window);
  if (!anchor) return;
  const std::optional<Monitor> monitor = find_monitor(app, *anchor);
  if (!monitor) return;
  // A failed move leaves the window where it was; the caller shows it there.
  (void)app.p().window_set_position(window, place(*anchor, *monitor, width, height, margin));
}

}  // namespace rv
