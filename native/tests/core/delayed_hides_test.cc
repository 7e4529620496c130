#include "core/delayed_hides.h"

#include <gtest/gtest.h>

#include <array>

#include "core/popup.h"
#include "fake_platform.h"

namespace rv {
namespace {

using fake::FakePlatform;
using fake::Harness;
using namespace std::chrono_literals;

class DelayedHidesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake::standard_desktop(h);
    h.platform.add_window("hover", true);
  }
  void show_toast() {
    h.platform.window_show("notification");
    start_notification_hide(h.app);
  }
  std::vector<fake::Call> hides(const char* label) {
    return h.platform.calls_named("window_hide", label);
  }
  Harness h;
};

TEST_F(DelayedHidesTest, TwoToastsTwoSecondsApartHideAfterTheSecond) {
  show_toast();
  h.platform.advance(2s);
  show_toast();
  EXPECT_EQ(h.state.notification_generation.load(), 2u);
  h.platform.run_threads();
  ASSERT_EQ(hides("notification").size(), 1u);
  EXPECT_EQ(hides("notification")[0].at, FakePlatform::start() + 2s + TOAST_DURATION);
  EXPECT_EQ(h.platform.count("sleep_for", "4500000000"), 2u);
  EXPECT_EQ(h.state.notification_generation.load(), 3u);
}

TEST_F(DelayedHidesTest, ToastThenPopupHidesAtOnceAndTheThreadDoesNothing) {
  show_toast();
  h.platform.advance(1s);
  show_popup_window(h.app);
  ASSERT_EQ(hides("notification").size(), 1u);
  EXPECT_EQ(hides("notification")[0].at, FakePlatform::start() + 1s);
  h.platform.run_threads();
  EXPECT_EQ(hides("notification").size(), 1u);
}

TEST_F(DelayedHidesTest, OnlyTheLastOfTwoLeavesHides) {
  start_hover_hide(h.app);
  h.platform.advance(100ms);
  start_hover_hide(h.app);
  h.platform.run_threads();
  ASSERT_EQ(hides("hover").size(), 1u);
  EXPECT_EQ(hides("hover")[0].at, FakePlatform::start() + 100ms + HOVER_HIDE_DELAY);
  EXPECT_EQ(h.platform.count("sleep_for", "140000000"), 2u);
}

TEST_F(DelayedHidesTest, MissingWindowsOnlyAdvanceTheCounters) {
  h.platform.remove_window("hover");
  h.platform.remove_window("notification");
  start_hover_hide(h.app);
  h.platform.run_threads();
  EXPECT_EQ(h.state.hover_generation.load(), 2u);
  show_popup_window(h.app);  // no pending thread: both counters still advance
  EXPECT_EQ(h.state.hover_generation.load(), 3u);
  EXPECT_EQ(h.state.notification_generation.load(), 1u);
  EXPECT_EQ(h.platform.count("window_hide"), 0u);
}

TEST_F(DelayedHidesTest, CounterMovedByAnySourceVoidsTheThread) {
  struct Case {
    const char* name;
    void (*between)(App);
    bool hides;
  };
  const std::array<Case, 3> cases{{
      {"nothing in between", [](App) {}, true},
      {"an explicit hide", [](App app) { hide_notification_window(app); }, false},
      {"a newer toast", [](App app) { app.s().notification_generation.fetch_add(1); }, false},
  }};
  for (const Case& c : cases) {
    Harness fresh;
    fake::standard_desktop(fresh);
    fresh.platform.set_visible("notification", true);
    const uint64_t captured = fresh.state.notification_generation.fetch_add(1) + 1;
    c.between(fresh.app);
    fresh.platform.clear_calls();
    hide_notification_later(fresh.app, captured);
    EXPECT_EQ(fresh.platform.count("window_hide", "notification"), c.hides ? 1u : 0u) << c.name;
  }
}

TEST_F(DelayedHidesTest, FailedHideIsIgnored) {
  h.platform.fail("window_hide");
  hide_notification_window(h.app);
  hide_hover_window(h.app);
  EXPECT_EQ(h.state.notification_generation.load(), 1u);
  EXPECT_EQ(h.state.hover_generation.load(), 1u);
}

}  // namespace
}  // namespace rv
