#include "core/click_point.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>

namespace rv {
namespace {

// A 1920 x 1080 screen with a 32 pixel panel at the top, and a second one at scale 2 to its
// right with its panel at the bottom.
struct Screen {
  double x, y, width, height;
  Monitor monitor;
};
const std::array<Screen, 2> kScreens = {{
    {0, 0, 1920, 1080, Monitor{WorkArea{0, 32, 1920, 1048}, 1.0}},
    {1920, 0, 3840, 2160, Monitor{WorkArea{1920, 0, 3840, 2096}, 2.0}},
}};

std::optional<Monitor> monitor_at(PhysicalPoint p) {
  for (const Screen& s : kScreens)
    if (p.x >= s.x && p.y >= s.y && p.x < s.x + s.width && p.y < s.y + s.height) return s.monitor;
  return std::nullopt;
}

TEST(ClickPoint, TakesTheHostsPointUnlessItIsPlainlyNotTheClick) {
  struct Case {
    const char* name;
    PhysicalPoint host;
    std::optional<PhysicalPoint> pointer;
    PhysicalPoint expected;
  };
  const std::array<Case, 10> cases = {{
      {"screen point at the pointer", {1770, 10}, PhysicalPoint{1772, 12}, {1770, 10}},
      {"screen point one icon away", {1770, 10}, PhysicalPoint{1830, 20}, {1770, 10}},
      {"applet-relative point, pointer on the panel", {0, 25}, PhysicalPoint{1770, 2}, {1770, 2}},
      {"applet-relative point near the panel's start", {12, 20}, PhysicalPoint{400, 16}, {400, 16}},
      {"far point, pointer out in the work area (keyboard)",
       {1770, 10},
       PhysicalPoint{600, 500},
       {1770, 10}},
      {"unknown point", {0, 0}, PhysicalPoint{1800, 1050}, {1800, 1050}},
      {"far point, pointer off every screen", {1770, 10}, PhysicalPoint{9000, 9000}, {1770, 10}},
      {"no pointer", {0, 25}, std::nullopt, {0, 25}},
      // At scale 2 an icon is twice as many pixels across.
      {"scaled panel, point two icons' widths away",
       {5000, 2120},
       PhysicalPoint{5100, 2130},
       {5000, 2120}},
      {"scaled panel, applet-relative point", {3, 30}, PhysicalPoint{5100, 2130}, {5100, 2130}},
  }};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PhysicalPoint got = click_point(c.host, c.pointer, monitor_at);
    EXPECT_DOUBLE_EQ(got.x, c.expected.x);
    EXPECT_DOUBLE_EQ(got.y, c.expected.y);
  }
}

}  // namespace
}  // namespace rv
