// The host carries every window, tray and menu call of another thread out on the main thread and
// makes the caller wait. A background thread that held a state lock across such a call while the
// main thread wanted the same lock would hang both for good; these tests run that meeting many
// times over with real threads. A fault shows as a test that never ends.

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <thread>
#include <vector>

#include "core/popup.h"
#include "core/tooltip.h"
#include "core/tray_events.h"
#include "fake_platform.h"

namespace rv {
namespace {

using fake::Harness;

constexpr int kRounds = 300;

class ConcurrencyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake::standard_desktop(h);
    h.platform.thread_mode = fake::Threads::Real;
    h.platform.hop_to_main = true;
  }
  Harness h;
};

TEST_F(ConcurrencyTest, AutoHideLabelRefreshMeetsMenuHandling) {
  for (int round = 1; round <= kRounds; ++round) {
    h.platform.set_visible("main", true);
    h.platform.set_focused("main", false);
    // The auto-hide thread hides the popup and refreshes the labels through the main thread
    // while the main thread handles a menu entry and a label refresh of its own.
    on_main_window_event(h.app, WindowEvent{WindowEvent::Kind::Focused, false});
    int entries = 0;
    h.platform.pump_until([&] { return h.platform.live_threads() == 0; },
                          [&] {
                            handle_menu_event(h.app, MenuEvent{"autostart"});
                            ++entries;
                          });
    ASSERT_FALSE(h.platform.window("main")->visible) << round;
    ASSERT_EQ(h.platform.item("toggle_window")->text(), "Pokaż okno") << round;
    ASSERT_EQ(h.platform.item("autostart")->checked(), entries % 2 == 1) << round;
    h.platform.set_autolaunch(false);
  }
  h.platform.join_threads();
  EXPECT_TRUE(h.state.last_auto_hide.get().has_value());
}

TEST_F(ConcurrencyTest, PlainThreadRefreshingLabelsWhileTheMainThreadTogglesThePopup) {
  for (int round = 0; round < kRounds; ++round) {
    std::atomic<bool> done{false};
    std::thread background([&] {
      refresh_menu_labels(h.app);
      done = true;
      h.platform.wake_main();
    });
    h.platform.pump_until([&] { return done.load(); },
                          [&] {
                            handle_menu_event(h.app, MenuEvent{"toggle_window"});
                            refresh_menu_labels(h.app);
                          });
    background.join();
  }
  EXPECT_GE(h.platform.count("menu_item_set_text"), std::size_t(4 * kRounds));
}

// What the main thread may handle while an auto-hide is under way: each step runs at the main
// thread's next turn, the first one right after the auto-hide has hidden the popup. Whatever
// the turns, the popup stays hidden and the menu says so.
TEST_F(ConcurrencyTest, MainThreadStepsRightAfterTheAutoHideHides) {
  const auto click = [](App app) {
    TrayEvent release;
    release.kind = TrayEvent::Kind::Click;
    release.button = MouseButton::Left;
    release.state = ButtonState::Up;
    release.rect = fake::physical_rect(1700, 1040, 24, 40);
    handle_tray_event(app, release);
  };
  struct Case {
    const char* name;
    std::vector<std::function<void(App)>> steps;
  };
  const std::array<Case, 2> cases{{
      {"a tray click within the re-open guard", {click}},
      // The hide comes after the auto-hide has read the popup as shown again for its label.
      {"a show and a hide while the labels are refreshed",
       {[](App app) { show_popup_window(app); }, [](App) {},
        [](App app) { hide_main_window(app); }}},
  }};
  for (const Case& c : cases) {
    Harness fresh;
    fake::standard_desktop(fresh);
    fresh.platform.thread_mode = fake::Threads::Real;
    fresh.platform.hop_to_main = true;
    show_popup_window(fresh.app);
    fresh.platform.set_focused("main", false);
    on_main_window_event(fresh.app, WindowEvent{WindowEvent::Kind::Focused, false});
    std::size_t next = 0;
    fresh.platform.pump_until([&] { return fresh.platform.live_threads() == 0; },
                              [&] {
                                if (next == 0 && fresh.platform.window("main")->visible) return;
                                if (next < c.steps.size()) c.steps[next++](fresh.app);
                              });
    fresh.platform.join_threads();
    while (next < c.steps.size()) c.steps[next++](fresh.app);
    EXPECT_FALSE(fresh.platform.window("main")->visible) << c.name;
    EXPECT_EQ(fresh.platform.item("toggle_window")->text(), "Pokaż okno") << c.name;
  }
}

}  // namespace
}  // namespace rv
