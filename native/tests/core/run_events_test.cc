#include "core/run_events.h"

#include <gtest/gtest.h>

#include <array>

#include "fake_platform.h"

namespace rv {
namespace {

using fake::Harness;
using K = RunEvent::Kind;

TEST(RunEvents, OnlyACodelessExitRequestKeepsRunning) {
  const std::array<std::pair<RunEvent, bool>, 12> cases{{
      {{K::ExitRequested, std::nullopt}, true},
      {{K::ExitRequested, 0}, false},
      {{K::ExitRequested, 1}, false},
      {{K::ExitRequested, -1}, false},
      {{K::Exit, std::nullopt}, false},
      {{K::WindowEvent, std::nullopt}, false},
      {{K::WebviewEvent, std::nullopt}, false},
      {{K::Ready, std::nullopt}, false},
      {{K::Resumed, std::nullopt}, false},
      {{K::MainEventsCleared, std::nullopt}, false},
      {{K::MenuEvent, std::nullopt}, false},
      {{K::TrayIconEvent, std::nullopt}, false},
  }};
  for (const auto& [event, keep] : cases) {
    Harness h;
    fake::standard_desktop(h);
    EXPECT_EQ(on_run_event(h.app, event), keep) << static_cast<int>(event.kind);
    EXPECT_TRUE(h.platform.calls().empty());  // the policy acts on nothing
  }
}

TEST(RunEvents, SecondLaunchShowsThePopupWhateverItCarries) {
  const std::array<std::pair<std::vector<std::string>, std::string>, 3> requests{{
      {{}, ""},
      {{"/usr/bin/radio-velkaroth-tray", "--flag", "a|b"}, "/home/user"},
      {{"x"}, "/nonexistent"},
  }};
  for (const auto& [args, cwd] : requests) {
    Harness h;
    fake::standard_desktop(h);
    on_second_instance(h.app, args, cwd);
    EXPECT_TRUE(h.platform.window("main")->visible);
    EXPECT_TRUE(h.platform.window("main")->focused);
    EXPECT_EQ(h.platform.count("emit_to_label", "main:metadata:refresh"), 1u);
  }
}

TEST(RunEvents, SecondLaunchWhileShownPlacesAndFocusesAgain) {
  Harness h;
  fake::standard_desktop(h);
  on_second_instance(h.app, {}, "");
  h.platform.set_focused("main", false);
  h.platform.clear_calls();
  on_second_instance(h.app, {}, "");
  EXPECT_EQ(h.platform.count("window_set_position"), 1u);
  EXPECT_TRUE(h.platform.window("main")->focused);
}

TEST(RunEvents, SecondLaunchWithoutThePopupStillRefreshesLabels) {
  Harness h;
  fake::standard_desktop(h);
  h.platform.remove_window("main");
  on_second_instance(h.app, {"x"}, "/");
  EXPECT_EQ(h.platform.count("window_show"), 0u);
  EXPECT_EQ(h.platform.count("menu_item_set_text"), 2u);
}

}  // namespace
}  // namespace rv
