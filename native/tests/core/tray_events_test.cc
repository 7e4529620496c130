#include "core/tray_events.h"

#include <gtest/gtest.h>

#include <array>

#include "fake_platform.h"

namespace rv {
namespace {

using fake::Harness;
using K = TrayEvent::Kind;

bool same_rect(const std::optional<TrayRect>& a, const TrayRect& b) {
  if (!a) return false;
  const auto* pa = std::get_if<PhysicalPosition>(&a->position);
  const auto* pb = std::get_if<PhysicalPosition>(&b.position);
  const auto* sa = std::get_if<PhysicalSize>(&a->size);
  const auto* sb = std::get_if<PhysicalSize>(&b.size);
  return pa && pb && sa && sb && pa->x == pb->x && pa->y == pb->y && sa->width == sb->width &&
         sa->height == sb->height;
}

TrayEvent event(K kind, MouseButton button = MouseButton::Left,
                ButtonState state = ButtonState::Up) {
  TrayEvent e;
  e.kind = kind;
  e.id = "main";
  e.rect = fake::physical_rect(1500, 1040, 32, 40);
  e.button = button;
  e.state = state;
  return e;
}

class TrayEventsTest : public ::testing::Test {
 protected:
  void SetUp() override { fake::standard_desktop(h); }
  bool shown() { return h.platform.window("main")->visible; }
  std::size_t player_toggles() { return h.platform.count("emit_to_label", "main:player:toggle"); }
  Harness h;
};

TEST_F(TrayEventsTest, EventTable) {
  const TrayRect old_rect = fake::physical_rect(1700, 1040, 24, 40);
  struct Case {
    const char* name;
    TrayEvent event;
    bool stores_rect;
    bool shows_popup;
    bool toggles_playback;
    uint64_t hover_generation;
  };
  using B = MouseButton;
  using S = ButtonState;
  const std::array<Case, 12> cases{{
      {"left press", event(K::Click, B::Left, S::Down), false, false, false, 0},
      {"left release", event(K::Click, B::Left, S::Up), true, true, false, 0},
      {"right press", event(K::Click, B::Right, S::Down), false, false, false, 0},
      {"right release", event(K::Click, B::Right, S::Up), false, false, false, 0},
      {"middle release", event(K::Click, B::Middle, S::Up), false, false, false, 0},
      {"middle press", event(K::Click, B::Middle, S::Down), false, false, false, 0},
      {"left double click", event(K::DoubleClick, B::Left), true, true, true, 0},
      {"right double click", event(K::DoubleClick, B::Right), false, false, false, 0},
      {"middle double click", event(K::DoubleClick, B::Middle), false, false, false, 0},
      {"enter", event(K::Enter), true, false, false, 0},
      {"move", event(K::Move), true, false, false, 0},
      {"leave", event(K::Leave), false, false, false, 1},
  }};
  for (const Case& c : cases) {
    Harness fresh;
    fake::standard_desktop(fresh);
    on_tray_icon_event(fresh.app, c.event);
    const bool stored = same_rect(fresh.state.tray_rect.get(), c.event.rect);
    EXPECT_EQ(stored, c.stores_rect) << c.name;
    if (!c.stores_rect) {
      EXPECT_TRUE(same_rect(fresh.state.tray_rect.get(), old_rect)) << c.name;
    }
    EXPECT_EQ(fresh.platform.window("main")->visible, c.shows_popup) << c.name;
    EXPECT_EQ(fresh.platform.count("emit_to_label", "main:player:toggle"),
              c.toggles_playback ? 1u : 0u)
        << c.name;
    // A shown popup advances the hover counter too (it hides the card); only a leave starts a
    // delayed hide.
    if (!c.shows_popup) {
      EXPECT_EQ(fresh.state.hover_generation.load(), c.hover_generation) << c.name;
    }
    EXPECT_EQ(fresh.platform.pending_threads(), c.hover_generation) << c.name;
    if (!c.stores_rect && !c.hover_generation) {
      EXPECT_TRUE(fresh.platform.calls().empty()) << c.name;
    }
  }
}

TEST_F(TrayEventsTest, PlacementUsesTheRectangleOfTheReleaseItCameWith) {
  on_tray_icon_event(h.app, event(K::Click));
  // Centred on (1516, 1060) rather than on the stored (1712, 1060).
  EXPECT_EQ(h.platform.window("main")->position->x, 1516 - 170);
}

TEST_F(TrayEventsTest, LeaveKeepsTheRectangleAndItsDelayedHideFindsNoHoverCard) {
  on_tray_icon_event(h.app, event(K::Move));
  on_tray_icon_event(h.app, event(K::Leave));
  EXPECT_TRUE(same_rect(h.state.tray_rect.get(), event(K::Move).rect));
  h.platform.run_threads();
  EXPECT_EQ(h.state.hover_generation.load(), 2u);
  EXPECT_EQ(h.platform.count("window_hide"), 0u);
}

TEST_F(TrayEventsTest, ClicksAroundADoubleClickAreNotSuppressed) {
  for (const TrayEvent& e : {event(K::Click, MouseButton::Left, ButtonState::Down), event(K::Click),
                             event(K::Click, MouseButton::Left, ButtonState::Down), event(K::Click),
                             event(K::DoubleClick)}) {
    on_tray_icon_event(h.app, e);
  }
  // Shown by the first release, hidden by the second, shown again by the double click.
  EXPECT_EQ(h.platform.count("window_show", "main"), 2u);
  EXPECT_EQ(h.platform.count("window_hide", "main"), 1u);
  EXPECT_EQ(player_toggles(), 1u);
  EXPECT_TRUE(shown());
}

TEST_F(TrayEventsTest, TogglePlaybackSendsFirstAndShowsOnlyAHiddenPopup) {
  toggle_playback(h.app);
  EXPECT_EQ(h.platform.trace({"emit_to_label"}),
            (std::vector<std::string>{"emit_to_label(main:player:toggle)",
                                      "emit_to_label(main:metadata:refresh)"}));
  EXPECT_TRUE(shown());
  h.platform.clear_calls();
  toggle_playback(h.app);
  EXPECT_EQ(h.platform.trace({"emit_to_label"}),
            (std::vector<std::string>{"emit_to_label(main:player:toggle)"}));
  EXPECT_TRUE(shown());
}

TEST_F(TrayEventsTest, MenuIdsAreExact) {
  struct Case {
    const char* id;
    const char* effect;  // "name(arg)" of the call that must happen, or nullptr for nothing
  };
  const std::array<Case, 16> cases{{
      {"quit", "app_exit(0)"},
      {"refresh", "emit_to_label(main:metadata:refresh)"},
      {"website", "open_url(https://radiovelkaroth.pl/)"},
      {"toggle_play", "emit_to_label(main:player:toggle)"},
      {"toggle_window", "window_show(main)"},
      {"autostart", "autolaunch_enable()"},
      {"Quit", nullptr},
      {"quit ", nullptr},
      {"qui", nullptr},
      {"quitt", nullptr},
      {"Refresh", nullptr},
      {"toggle_windows", nullptr},
      {"TOGGLE_PLAY", nullptr},
      {"toggle-play", nullptr},
      {"autostar", nullptr},
      {"", nullptr},
  }};
  for (const Case& c : cases) {
    Harness fresh;
    fake::standard_desktop(fresh);
    on_tray_menu_event(fresh.app, MenuEvent{c.id});
    if (!c.effect) {
      EXPECT_TRUE(fresh.platform.calls().empty()) << c.id;
      continue;
    }
    const std::vector<std::string> all = fresh.platform.trace(
        {"app_exit", "emit_to_label", "open_url", "window_show", "autolaunch_enable"});
    ASSERT_FALSE(all.empty()) << c.id;
    EXPECT_EQ(all.front(), c.effect) << c.id;
  }
}

TEST_F(TrayEventsTest, WebsiteLeavesThePopupAndIgnoresFailure) {
  h.platform.set_visible("main", true);
  h.platform.fail("open_url");
  on_tray_menu_event(h.app, MenuEvent{"website"});
  EXPECT_TRUE(shown());
  EXPECT_EQ(h.platform.count("window_hide"), 0u);
}

TEST_F(TrayEventsTest, AutostartEntry) {
  struct Case {
    const char* name;
    bool registered;
    std::vector<std::string> failing;
    bool items_stored;
    const char* change;  // the call made
    std::optional<bool> check_mark;
  };
  const std::array<Case, 6> cases{{
      {"registered: removed", true, {}, true, "autolaunch_disable", false},
      {"unregistered: added", false, {}, true, "autolaunch_enable", true},
      {"both queries fail: added, mark cleared",
       false,
       {"autolaunch_is_enabled"},
       true,
       "autolaunch_enable",
       false},
      {"enable refused: mark shows it",
       false,
       {"autolaunch_enable"},
       true,
       "autolaunch_enable",
       false},
      {"mark cannot be set: ignored",
       false,
       {"check_menu_item_set_checked"},
       true,
       "autolaunch_enable",
       true},
      {"no items yet", false, {}, false, "autolaunch_enable", std::nullopt},
  }};
  for (const Case& c : cases) {
    Harness fresh;
    fake::standard_desktop(fresh);
    fresh.platform.set_autolaunch(c.registered);
    for (const std::string& f : c.failing) fresh.platform.fail(f);
    if (!c.items_stored) fresh.state.tray_menu_items.set(std::nullopt);
    on_tray_menu_event(fresh.app, MenuEvent{"autostart"});
    EXPECT_EQ(fresh.platform.count(c.change), 1u) << c.name;
    EXPECT_EQ(
        fresh.platform.count("autolaunch_enable") + fresh.platform.count("autolaunch_disable"), 1u)
        << c.name;
    EXPECT_EQ(fresh.platform.count("autolaunch_is_enabled"), c.items_stored ? 2u : 1u) << c.name;
    const auto marks = fresh.platform.calls_named("check_menu_item_set_checked");
    if (!c.check_mark) {
      EXPECT_TRUE(marks.empty()) << c.name;
    } else {
      ASSERT_EQ(marks.size(), 1u) << c.name;
      EXPECT_EQ(marks[0].arg, std::string("autostart=") + (*c.check_mark ? "true" : "false"))
          << c.name;
    }
  }
}

}  // namespace
}  // namespace rv
