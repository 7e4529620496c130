#include "core/tray_notice.h"

#include <gtest/gtest.h>

#include <array>

namespace rv {
namespace {

TEST(TrayNotice, OneLineForEachDesktopThatCannotShowTheIconEverywhere) {
  struct Case {
    TrayHosts hosts;
    const char* says;  // a piece of the line; null: no line at all
  };
  const std::array<Case, 11> cases{{
      {{true, true, true}, nullptr},
      {{true, true, false}, nullptr},
      {{true, false, true}, nullptr},  // the system tray serves until a watcher comes
      {{true, false, false}, "the tray icon will appear when a tray starts"},
      {{false, false, true}, "no session bus: the tray icon goes to the display's system tray"},
      {{false, false, false}, "will appear when a system tray starts on the display"},
      {{false, true, false}, "no session bus and no system tray"},  // a watcher needs a bus
      // A Wayland display without an X server: a panel is the only place for the icon.
      {{true, true, false, false}, nullptr},
      {{true, false, false, false}, "when a panel that shows StatusNotifierItems starts"},
      {{false, false, false, false}, "nothing on this desktop can show the tray icon"},
      {{false, true, false, false}, "no session bus and no X server"},
  }};
  for (const Case& c : cases) {
    const std::optional<std::string> line = tray_host_notice(c.hosts);
    if (c.says == nullptr) {
      EXPECT_FALSE(line.has_value()) << *line;
      continue;
    }
    ASSERT_TRUE(line.has_value()) << c.says;
    EXPECT_NE(line->find(c.says), std::string::npos) << *line;
    EXPECT_EQ(line->find('\n'), std::string::npos) << "one line";
    EXPECT_EQ(line->rfind("radio-velkaroth-tray: ", 0), 0u) << *line;
  }
}

TEST(DisplayNotice, OnlyADisplayThatIsNoXServerGetsALine) {
  EXPECT_FALSE(display_notice(true).has_value());
  const std::optional<std::string> line = display_notice(false);
  ASSERT_TRUE(line.has_value());
  EXPECT_EQ(line->rfind("radio-velkaroth-tray: ", 0), 0u) << *line;
  EXPECT_EQ(line->find('\n'), std::string::npos) << "one line";
}

}  // namespace
}  // namespace rv
