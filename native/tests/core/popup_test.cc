/*
 * Exercises the popup's show, hide, toggle and auto-hide paths against a fake desktop. A
 * focus-loss event queues a thread on the fake, which the tests run by hand. That thread sleeps 80
 * ms, checks focus and visibility again, hides the popup and stores the auto-hide instant in
 * state. toggle_popup refuses to reopen within 400 ms of that instant, while show_popup_window and
 * deliberate hides neither honour nor set it. Call traces pin the order of steps, such as the
 * tooltip going off before the window shows.
 */
#include "core/popup.h"

#include <gtest/gtest.h>

#include <array>

#include "fake_platform.h"

namespace rv {
namespace {

using fake::Harness;
using namespace std::chrono_literals;

// Fixture on the standard fake desktop; shown reads the fake's visibility flag directly instead of
// asking the code under test.
class PopupTest : public ::testing::Test {
 protected:
  void SetUp() override { fake::standard_desktop(h); }
  bool shown() { return h.platform.window("main")->visible; }
  // The popup is shown and focused, then loses the focus to another window.
  void lose_focus_after_show() {
    show_popup_window(h.app);
    h.platform.set_focused("main", false);
    on_main_window_event(h.app, WindowEvent{WindowEvent::Kind::Focused, false});
  }
  Harness h;
};

// The guard compares the fake clock with last_auto_hide: 399,999,999 ns after it the toggle is
// still refused, and exactly 400 ms lets it through. Each row uses a fresh harness because a
// toggle that succeeds changes the state.
TEST_F(PopupTest, ReopenGuardAfterAnAutoHide) {
  const std::array<std::pair<std::chrono::nanoseconds, bool>, 5> cases{{
      {0ns, false},
      {399ms, false},
      {399'999'999ns, false},
      {400ms, true},
      {5s, true},
  }};
  for (const auto& [after, shows] : cases) {
    Harness fresh;
    fake::standard_desktop(fresh);
    show_popup_window(fresh.app);
    fresh.platform.set_focused("main", false);
    on_main_window_event(fresh.app, WindowEvent{WindowEvent::Kind::Focused, false});
    fresh.platform.run_threads();
    ASSERT_FALSE(fresh.platform.window("main")->visible);
    // The instant is taken after the delay's sleep, which moved the fake clock forward by
    // AUTO_HIDE_DELAY.
    ASSERT_EQ(fresh.state.last_auto_hide.get(), fake::FakePlatform::start() + AUTO_HIDE_DELAY);
    fresh.platform.advance(after);
    toggle_popup(fresh.app);
    EXPECT_EQ(fresh.platform.window("main")->visible, shows) << after.count();
    // The instant stays for every later toggle.
    EXPECT_EQ(fresh.state.last_auto_hide.get(), fake::FakePlatform::start() + AUTO_HIDE_DELAY);
  }
}

// After the 80 ms sleep the popup is hidden only if it still exists, is reported visible and is
// not focused. A failed focus query reads as unfocused, but a failed visibility query cancels the
// hide.
TEST_F(PopupTest, AutoHideStepsAndTheirFailures) {
  struct Case {
    const char* name;
    bool regain_focus;    // the popup takes the focus back within the delay
    const char* failing;  // a query that fails
    bool remove_main;
    bool hides;
  };
  const std::array<Case, 5> cases{{
      {"still unfocused", false, nullptr, false, true},
      {"focus regained within 80 ms", true, nullptr, false, false},
      {"focus query fails: counts as unfocused", false, "window_is_focused", false, true},
      {"visibility query fails: no hide", false, "window_is_visible", false, false},
      {"popup closed meanwhile", false, nullptr, true, false},
  }};
  for (const Case& c : cases) {
    Harness fresh;
    fake::standard_desktop(fresh);
    show_popup_window(fresh.app);
    fresh.platform.set_focused("main", false);
    on_main_window_event(fresh.app, WindowEvent{WindowEvent::Kind::Focused, false});
    // The single pending thread is the delayed check; changes made before run_threads model what
    // happens during the delay.
    ASSERT_EQ(fresh.platform.pending_threads(), 1u);
    if (c.regain_focus) fresh.platform.set_focused("main", true);
    if (c.failing) fresh.platform.fail(c.failing);
    if (c.remove_main) fresh.platform.remove_window("main");
    fresh.platform.clear_calls();
    fresh.platform.run_threads();
    EXPECT_EQ(fresh.platform.count("sleep_for", "80000000"), 1u) << c.name;
    EXPECT_EQ(fresh.platform.count("window_hide", "main"), c.hides ? 1u : 0u) << c.name;
    EXPECT_EQ(fresh.state.last_auto_hide.get().has_value(), c.hides) << c.name;
    if (c.hides) {
      EXPECT_EQ(fresh.platform.item("toggle_window")->text(), "Pokaż okno") << c.name;
      // Among these calls, the hide comes first, before the instant is read and the labels change.
      EXPECT_EQ(fresh.platform.trace({"window_hide", "instant_now", "menu_item_set_text"}).front(),
                "window_hide(main)");
    }
  }
}

// Only Focused with false queues the delayed check; gaining focus, moves, resizes, close requests
// and destruction start no thread.
TEST_F(PopupTest, OnlyAFocusLossStartsAnAutoHide) {
  const std::array<WindowEvent, 5> events{{
      {WindowEvent::Kind::Focused, true},
      {WindowEvent::Kind::Moved, false},
      {WindowEvent::Kind::Resized, false},
      {WindowEvent::Kind::CloseRequested, false},
      {WindowEvent::Kind::Destroyed, false},
  }};
  for (const WindowEvent& e : events) on_main_window_event(h.app, e);
  EXPECT_EQ(h.platform.pending_threads(), 0u);
  on_main_window_event(h.app, WindowEvent{WindowEvent::Kind::Focused, false});
  EXPECT_EQ(h.platform.pending_threads(), 1u);
}

// hide_main_window records no last_auto_hide, and the later check finds nothing to hide, so the
// next toggle opens at once.
TEST_F(PopupTest, HideThroughHideMainWindowArmsNoGuard) {
  show_popup_window(h.app);
  hide_main_window(h.app);  // the hide takes the focus, which starts an auto-hide check
  on_main_window_event(h.app, WindowEvent{WindowEvent::Kind::Focused, false});
  h.platform.run_threads();
  EXPECT_FALSE(h.state.last_auto_hide.get().has_value());
  toggle_popup(h.app);
  EXPECT_TRUE(shown());
}

// show_popup_window opens the popup even right after an auto-hide, inside the 400 ms guard.
TEST_F(PopupTest, ShowPopupIgnoresTheGuard) {
  lose_focus_after_show();
  h.platform.run_threads();
  ASSERT_FALSE(shown());
  show_popup_window(h.app);
  EXPECT_TRUE(shown());
}

// Showing first hides the hover and notification windows, raising both generations to 1. It then
// positions, shows, focuses and asks the page to refresh with a null payload, and finally sets the
// two menu labels.
TEST_F(PopupTest, ShowHidesTheOthersThenPlacesShowsFocusesRefreshes) {
  h.platform.add_window("hover", true);
  show_popup_window(h.app);
  EXPECT_EQ(
      h.platform.trace({"window_hide", "window_set_position", "window_show", "window_set_focus",
                        "emit_to_label", "menu_item_set_text"}),
      (std::vector<std::string>{"window_hide(hover)", "window_hide(notification)",
                                "window_set_position(main:1542,618)", "window_show(main)",
                                "window_set_focus(main)", "emit_to_label(main:metadata:refresh)",
                                "menu_item_set_text(toggle_window=Ukryj okno)",
                                "menu_item_set_text(toggle_play=Odtwórz)"}));
  EXPECT_EQ(h.state.hover_generation.load(), 1u);
  EXPECT_EQ(h.state.notification_generation.load(), 1u);
  EXPECT_TRUE(h.platform.emitted().back().payload.is_null());
}

// With no main window the window steps are skipped, but the other windows are still hidden, so
// show plus toggle bring notification_generation to 2; the labels are still written on every path.
TEST_F(PopupTest, WithoutThePopupOnlyHidesAndLabelsRemain) {
  h.platform.remove_window("main");
  show_popup_window(h.app);
  toggle_popup(h.app);
  EXPECT_EQ(h.platform.count("window_show"), 0u);
  EXPECT_EQ(h.platform.count("emit_to_label"), 0u);
  EXPECT_EQ(h.state.notification_generation.load(), 2u);
  EXPECT_EQ(h.platform.item("toggle_window")->text(), "Pokaż okno");
  h.platform.clear_calls();
  hide_main_window(h.app);
  EXPECT_EQ(h.platform.count("menu_item_set_text"), 2u);
}

// Every window step fails, yet showing runs to the end and both menu labels are still set.
TEST_F(PopupTest, FailedWindowStepsAreIgnored) {
  for (const char* op :
       {"window_set_position", "window_show", "window_set_focus", "emit_to_label"}) {
    h.platform.fail(op);
  }
  show_popup_window(h.app);
  EXPECT_EQ(h.platform.count("menu_item_set_text"), 2u);
}

// Hiding through the toggle records no reopen guard.
TEST_F(PopupTest, ToggleHidesAShownPopup) {
  show_popup_window(h.app);
  toggle_popup(h.app);
  EXPECT_FALSE(shown());
  EXPECT_EQ(h.platform.item("toggle_window")->text(), "Pokaż okno");
  EXPECT_FALSE(h.state.last_auto_hide.get().has_value());
}

// A failed query or a missing window makes is_main_visible return false.
TEST_F(PopupTest, VisibilityIsFalseWhenUnknown) {
  EXPECT_FALSE(is_main_visible(h.app));
  h.platform.set_visible("main", true);
  EXPECT_TRUE(is_main_visible(h.app));
  h.platform.fail("window_is_visible");
  EXPECT_FALSE(is_main_visible(h.app));
  h.platform.heal("window_is_visible");
  h.platform.remove_window("main");
  EXPECT_FALSE(is_main_visible(h.app));
}

TEST_F(PopupTest, TheIconShowsNoTooltipWhileThePopupIsUp) {
  // Every way the popup goes away gives the tooltip back.
  const std::array<const char*, 4> ends{{"hide", "toggle", "auto-hide", "closed"}};
  for (const char* end : ends) {
    Harness fresh;
    fake::standard_desktop(fresh);
    show_popup_window(fresh.app);
    EXPECT_FALSE(fresh.platform.tooltip_shown()) << end;
    // Off before the popup shows, so it never appears over it.
    EXPECT_EQ(fresh.platform.trace({"tray_set_tooltip_shown", "window_show"}),
              (std::vector<std::string>{"tray_set_tooltip_shown(false)", "window_show(main)"}));
    const std::string which = end;
    if (which == "hide") {
      hide_main_window(fresh.app);
    } else if (which == "toggle") {
      toggle_popup(fresh.app);
    } else if (which == "auto-hide") {
      fresh.platform.set_focused("main", false);
      on_main_window_event(fresh.app, WindowEvent{WindowEvent::Kind::Focused, false});
      fresh.platform.run_threads();
    } else {
      fresh.platform.remove_window("main");
      on_main_window_event(fresh.app, WindowEvent{WindowEvent::Kind::Destroyed, false});
    }
    EXPECT_TRUE(fresh.platform.tooltip_shown()) << end;
  }
}

}  // namespace
}  // namespace rv
