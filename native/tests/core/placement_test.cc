/*
 * Drives position_near_tray through a fake platform and checks where the popup or toast window
 * lands, reading the position the fake recorded, so an empty position means the window was never
 * moved. Each case sets the window scales, a screen, the cursor and an optional stored tray
 * rectangle. The anchor is the stored rectangle, else the tray icon's rectangle, else a guessed
 * panel corner or the cursor. The window is centred on the anchor, opened above it when it fits
 * and below otherwise, kept a gap from the work area's edges, and rounded half away from zero.
 */
#include "core/placement.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>

#include "core/delayed_hides.h"
#include "core/popup.h"
#include "fake_platform.h"

namespace rv {
namespace {

using fake::Harness;
using fake::physical_rect;

// A window label plus the logical width, height and margin passed to position_near_tray; the popup
// and the toast each get one preset below.
struct Size3 {
  const char* window;
  double width, height, margin;
};
constexpr Size3 kPopup{"main", POPUP_WIDTH, POPUP_HEIGHT, POPUP_MARGIN};
constexpr Size3 kToast{"notification", TOAST_WIDTH, TOAST_HEIGHT, TOAST_MARGIN};

// One placement scenario; scale is given to both windows and the screen alike, so physical sizes
// in the expectations are the logical sizes times scale.
struct Case {
  const char* name;
  double scale;
  WorkArea work_area;
  std::optional<TrayRect> stored;  // tray_rect of the state
  std::optional<PhysicalPoint> cursor;
  Size3 size;
  std::optional<PhysicalPosition> expected;  // none: the window is not moved
};

// Builds a fresh harness per case, so a stored rectangle or cursor from one case cannot affect the
// next.
void place_and_check(const Case& c) {
  Harness h;
  h.platform.add_window("main", false, c.scale);
  h.platform.add_window("notification", false, c.scale);
  h.platform.add_screen(fake::screen(c.work_area, c.scale));
  h.platform.set_cursor(c.cursor);
  if (c.stored) h.state.tray_rect.set(*c.stored);
  position_near_tray(h.app, c.size.window, c.size.width, c.size.height, c.size.margin);
  const std::optional<PhysicalPosition> got = h.platform.window(c.size.window)->position;
  // Asserted rather than expected, so the dereferences below never touch an empty optional.
  ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.name;
  if (got) {
    EXPECT_EQ(got->x, c.expected->x) << c.name;
    EXPECT_EQ(got->y, c.expected->y) << c.name;
  }
}

TEST(Placement, WorkedCases) {
  // Scale 1 popup: the icon centre is 1700 + 24/2 = 1712, and the expectations fit a popup 340
  // wide and 410 high with gap 12, so x = 1712 − 170 = 1542 and y = 1040 − 410 − 12 = 618. At
  // scale 1.25 the halves survive: x = 2015 − 212.5 = 1802.5 and y = 1350 − 512.5 − 15 = 822.5,
  // which round to 1803 and 823. Without a cursor or rectangle, nothing is placed.
  const std::array<Case, 12> cases{{
      {"scale 1 popup",
       1.0,
       {0, 0, 1920, 1040},
       physical_rect(1700, 1040, 24, 40),
       {},
       kPopup,
       PhysicalPosition{1542, 618}},
      {"scale 1 toast",
       1.0,
       {0, 0, 1920, 1040},
       physical_rect(1700, 1040, 24, 40),
       {},
       kToast,
       PhysicalPosition{1557, 946}},
      {"scale 2 toast clamped right",
       2.0,
       {0, 0, 1920, 1040},
       physical_rect(1700, 1040, 48, 80),
       {},
       kToast,
       PhysicalPosition{1284, 852}},
      {"taskbar at the top",
       1.0,
       {0, 40, 1920, 1040},
       physical_rect(1700, 0, 24, 40),
       {},
       kPopup,
       PhysicalPosition{1542, 52}},
      {"taskbar right, above exactly at the top",
       1.0,
       {0, 0, 1870, 1080},
       physical_rect(1880, 422, 32, 32),
       {},
       kPopup,
       PhysicalPosition{1518, 12}},
      {"taskbar right, one pixel short",
       1.0,
       {0, 0, 1870, 1080},
       physical_rect(1880, 421, 32, 32),
       {},
       kPopup,
       PhysicalPosition{1518, 465}},
      {"scale 1.5",
       1.5,
       {0, 0, 2880, 1728},
       physical_rect(2600, 1734, 36, 60),
       {},
       kPopup,
       PhysicalPosition{2352, 1095}},
      {"scale 1.25 halves round up",
       1.25,
       {0, 0, 2400, 1350},
       physical_rect(2000, 1350, 30, 50),
       {},
       kPopup,
       PhysicalPosition{1803, 823}},
      {"cursor at negative coordinates",
       1.25,
       {-2400, 0, 2400, 1350},
       {},
       PhysicalPoint{-1000, 1300},
       kPopup,
       PhysicalPosition{-1213, 773}},
      {"toast below the cursor",
       1.0,
       {0, 0, 1920, 1040},
       {},
       PhysicalPoint{900, 50},
       kToast,
       PhysicalPosition{745, 58}},
      {"work area narrower than the popup",
       1.0,
       {0, 0, 300, 1000},
       physical_rect(100, 1000, 24, 40),
       {},
       kPopup,
       PhysicalPosition{12, 578}},
      {"no rectangle and no cursor", 1.0, {0, 0, 1920, 1040}, {}, {}, kPopup, {}},
  }};
  // In the right-taskbar pair, an icon top of 422 leaves exactly 410 + 12 above, so the popup
  // opens above and is clamped down to the edge gap 12; at 421 one pixel is missing, and it opens
  // below at 421 + 32 + 12 = 465.
  for (const Case& c : cases) place_and_check(c);
}

// An icon at x 0 would centre both windows past the left edge, so x clamps to the scaled gap, and
// y is the work area bottom minus the physical height and that same gap.
TEST(Placement, EdgeGapIsTheLargerOfMarginAndEight) {
  // Far left: the popup's margin 12 x 2 wins, for the toast the minimum 8 x 2 does.
  const std::array<Case, 2> cases{{
      {"popup",
       2.0,
       {0, 0, 1920, 1040},
       physical_rect(0, 1040, 24, 40),
       {},
       kPopup,
       PhysicalPosition{24, 1040 - 820 - 24}},
      {"toast",
       2.0,
       {0, 0, 1920, 1040},
       physical_rect(0, 1040, 24, 40),
       {},
       kToast,
       PhysicalPosition{16, 1040 - 172 - 16}},
  }};
  for (const Case& c : cases) place_and_check(c);
}

// Only the main window has scale 2, so a test can tell which window's scale converted a logical
// rectangle; the cursor at (900, 50) is the fallback anchor, where the toast cannot fit above and
// lands at (900 − 155, 50 + 8) = (745, 58).
struct Desk {
  Harness h;
  explicit Desk(double main_scale = 2.0) {
    h.platform.add_window("main", false, main_scale);
    h.platform.add_window("notification", false, 1.0);
    h.platform.add_screen(fake::screen(WorkArea{0, 0, 1920, 1040}, 1.0));
    h.platform.set_cursor(PhysicalPoint{900, 50});
  }
  // Places the toast again from the current state on every call and returns what the fake
  // recorded.
  std::optional<PhysicalPosition> toast() {
    position_near_tray(h.app, "notification", TOAST_WIDTH, TOAST_HEIGHT, TOAST_MARGIN);
    return h.platform.window("notification")->position;
  }
};

// A logical rectangle is multiplied by the main window's scale, 2 here, matching the scale-1
// physical case; when that query fails or the main window is gone it is taken at scale 1, giving x
// = 856 − 155 = 701 and y = 520 − 86 − 8 = 426.
TEST(Placement, LogicalRectangleUsesThePopupsScale) {
  Desk with_popup(2.0);
  with_popup.h.state.tray_rect.set(fake::logical_rect(850, 520, 12, 20));
  EXPECT_EQ(with_popup.toast()->x, 1557);  // as (1700, 1040) 24 x 40
  EXPECT_EQ(with_popup.toast()->y, 946);

  Desk failing_scale(2.0);
  failing_scale.h.platform.fail("window_scale_factor");
  failing_scale.h.state.tray_rect.set(fake::logical_rect(850, 520, 12, 20));
  EXPECT_EQ(failing_scale.toast()->x, 701);  // as (850, 520) 12 x 20
  EXPECT_EQ(failing_scale.toast()->y, 426);

  Desk without_popup(2.0);
  without_popup.h.platform.remove_window("main");
  without_popup.h.state.tray_rect.set(fake::logical_rect(850, 520, 12, 20));
  EXPECT_EQ(without_popup.toast()->x, 701);
  EXPECT_EQ(without_popup.toast()->y, 426);
}

// Position and size are converted separately: the physical position stays, and the logical size 12
// by 20 doubles to 24 by 40.
TEST(Placement, MixedFormsConvertEachPart) {
  Desk d(2.0);
  d.h.state.tray_rect.set(TrayRect{PhysicalPosition{1700, 1040}, LogicalSize{12, 20}});
  EXPECT_EQ(d.toast()->x, 1557);
  EXPECT_EQ(d.toast()->y, 946);
}

// The icon reports a different rectangle; zero tray_icon_rect calls shows the stored one was used
// without a query.
TEST(Placement, StoredRectangleIsUsedWithoutAskingTheIcon) {
  Desk d;
  d.h.platform.set_tray(true, physical_rect(10, 10, 24, 40));
  d.h.state.tray_rect.set(physical_rect(1700, 1040, 24, 40));
  EXPECT_EQ(d.toast()->x, 1557);
  EXPECT_EQ(d.h.platform.count("tray_icon_rect"), 0u);
}

// A stored rectangle with a zero or negative side counts as no anchor. The icon is not asked
// either, even though it has a usable rectangle here, and the toast goes to the cursor.
TEST(Placement, ZeroSizedStoredRectangleGoesToTheCursor) {
  for (const TrayRect& stored : {physical_rect(1700, 1040, 0, 40), physical_rect(1700, 1040, 24, 0),
                                 fake::logical_rect(1700, 1040, -1, 40)}) {
    Desk d;
    d.h.platform.set_tray(true, physical_rect(1700, 1040, 24, 40));
    d.h.state.tray_rect.set(stored);
    const auto pos = d.toast();
    EXPECT_EQ(pos->x, 745);
    EXPECT_EQ(pos->y, 58);
    EXPECT_EQ(d.h.platform.count("tray_icon_rect"), 0u);
  }
}

// Only a tray that exists, answers without failing and has a rectangle supplies the anchor; every
// other row falls back to the cursor.
TEST(Placement, WithoutStoredRectangleTheIconIsAsked) {
  struct IconCase {
    bool tray_exists;
    std::optional<TrayRect> rect;
    bool fails;
    PhysicalPosition expected;
  };
  const std::array<IconCase, 4> cases{{
      {true, physical_rect(1700, 1040, 24, 40), false, {1557, 946}},
      {true, std::nullopt, false, {745, 58}},
      {true, physical_rect(1700, 1040, 24, 40), true, {745, 58}},
      {false, physical_rect(1700, 1040, 24, 40), false, {745, 58}},
  }};
  for (const IconCase& c : cases) {
    Desk d;
    d.h.platform.set_tray(c.tray_exists, c.rect);
    if (c.fails) d.h.platform.fail("tray_icon_rect");
    const auto pos = d.toast();
    EXPECT_EQ(pos->x, c.expected.x);
    EXPECT_EQ(pos->y, c.expected.y);
  }
}

// An off-screen cursor falls back to the primary monitor's work area, where both coordinates clamp
// to the toast's gap of 8. If both monitor queries fail, or there is no cursor, the toast is not
// moved, and with no cursor the monitor is never looked up.
TEST(Placement, MonitorFallsBackToPrimaryThenGivesUp) {
  Desk off_screen;
  off_screen.h.platform.set_cursor(PhysicalPoint{-5000, -5000});
  off_screen.h.platform.set_primary(Monitor{WorkArea{0, 0, 1920, 1040}, 1.0});
  const auto pos = off_screen.toast();
  EXPECT_EQ(pos->x, 8);  // clamped into the primary work area
  EXPECT_EQ(pos->y, 8);

  Desk failing;
  failing.h.platform.fail("monitor_from_point");
  failing.h.platform.fail("primary_monitor");
  EXPECT_FALSE(failing.toast().has_value());

  Desk cursor_unknown;
  cursor_unknown.h.platform.set_cursor(std::nullopt);
  EXPECT_FALSE(cursor_unknown.toast().has_value());
  EXPECT_EQ(cursor_unknown.h.platform.count("monitor_from_point"), 0u);
}

// Bounds minus work area tell where the panel sits, and the toast takes that panel's tray corner,
// e.g. a top panel gives y = 32 + 8 = 40 and x = 1920 − 310 − 8 = 1602. The popup is not guessed
// this way; it opens at the cursor at 900 − 170 = 730 and 50 + 12 = 62.
TEST(Placement, WithoutAnIconTheToastGoesToThePanelsTrayCorner) {
  struct Guess {
    const char* name;
    double scale;
    WorkArea bounds;
    WorkArea work_area;
    Size3 size;
    PhysicalPosition expected;
  };
  const std::array<Guess, 7> cases{{
      {"bottom panel: above it, at the right end",
       1.0,
       {0, 0, 1920, 1080},
       {0, 0, 1920, 1040},
       kToast,
       {1602, 946}},
      {"top panel: below it, at the right end",
       1.0,
       {0, 0, 1920, 1080},
       {0, 32, 1920, 1048},
       kToast,
       {1602, 40}},
      {"right panel: at its bottom end",
       1.0,
       {0, 0, 1920, 1080},
       {0, 0, 1872, 1080},
       kToast,
       {1554, 938}},
      {"left panel: at its bottom end",
       1.0,
       {0, 0, 1920, 1080},
       {48, 0, 1872, 1080},
       kToast,
       {56, 938}},
      {"scale 2, bottom panel", 2.0, {0, 0, 3840, 2160}, {0, 0, 3840, 2080}, kToast, {3204, 1892}},
      {"no panel: at the cursor", 1.0, {0, 0, 1920, 1080}, {0, 0, 1920, 1080}, kToast, {745, 58}},
      {"the popup, opened from the menu: at the cursor",
       1.0,
       {0, 0, 1920, 1080},
       {0, 0, 1920, 1040},
       kPopup,
       {730, 62}},
  }};
  for (const Guess& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.platform.add_window("main", false, c.scale);
    h.platform.add_window("notification", false, c.scale);
    h.platform.add_screen(fake::Screen{c.bounds, Monitor{c.work_area, c.scale}});
    h.platform.set_primary(Monitor{c.work_area, c.scale, c.bounds});
    // The cursor is given in physical pixels and scaled with the case, so it stays at logical
    // (900, 50).
    h.platform.set_cursor(PhysicalPoint{900 * c.scale, 50 * c.scale});
    position_near_tray(h.app, c.size.window, c.size.width, c.size.height, c.size.margin);
    const std::optional<PhysicalPosition> got = h.platform.window(c.size.window)->position;
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->x, c.expected.x);
    EXPECT_EQ(got->y, c.expected.y);
  }
  // Once a click told where the icon is, the toast goes there.
  Harness h;
  h.platform.add_window("main");
  h.platform.add_window("notification");
  h.platform.add_screen(fake::Screen{{0, 0, 1920, 1080}, Monitor{{0, 32, 1920, 1048}, 1.0}});
  h.platform.set_primary(Monitor{{0, 32, 1920, 1048}, 1.0, {0, 0, 1920, 1080}});
  // A stored rectangle overrides the guessed corner: the centre is 700.5 − 155 = 545.5, which
  // rounds to 546.
  h.state.tray_rect.set(physical_rect(700, 10, 1, 1));
  position_near_tray(h.app, "notification", TOAST_WIDTH, TOAST_HEIGHT, TOAST_MARGIN);
  EXPECT_EQ(h.platform.window("notification")->position->x, 546);
}

// Halves go away from zero on both sides, so −0.5 becomes −1. Values past the int32 range,
// infinities included, saturate at its ends, and NaN becomes 0.
TEST(Placement, RoundsHalvesAwayFromZeroAndSaturates) {
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
  const std::array<std::pair<double, int32_t>, 10> cases{{
      {822.5, 823},
      {-1212.5, -1213},
      {0.49, 0},
      {-0.5, -1},
      {2147483647.4, kMax},
      {3e9, kMax},
      {-3e9, kMin},
      {std::numeric_limits<double>::infinity(), kMax},
      {-std::numeric_limits<double>::infinity(), kMin},
      {std::nan(""), 0},
  }};
  for (const auto& [value, expected] : cases) EXPECT_EQ(round_to_i32(value), expected) << value;
}

// main_tray names the tray only after the fake reports one, so callers have to handle its absence
// early on.
TEST(Placement, MainTrayIsNoneBeforeTheIconExists) {
  Harness h;
  EXPECT_FALSE(main_tray(h.app).has_value());
  h.platform.set_tray(true);
  EXPECT_EQ(main_tray(h.app), "main");
}

}  // namespace
}  // namespace rv
