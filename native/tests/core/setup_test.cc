#include "core/setup.h"

#include <gtest/gtest.h>

#include <array>

#include "core/tray_icon_png.h"
#include "fake_platform.h"

namespace rv {
namespace {

using fake::Harness;

class SetupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    h.platform.add_screen(fake::screen(WorkArea{0, 0, 1920, 1040}, 1.0));
    h.platform.set_cursor(PhysicalPoint{900, 500});
  }
  Harness h;
};

TEST_F(SetupTest, CreatesEverythingInOrder) {
  ASSERT_TRUE(setup_app(h.app).ok());
  const std::string png_size = std::to_string(tray_icon_png().size());
  EXPECT_EQ(
      h.platform.trace({"create_app_window", "window_add_listener", "menu_item_new",
                        "autolaunch_is_enabled", "check_menu_item_new", "menu_separator",
                        "menu_new_with_items", "image_from_png", "tray_build", "tray_set_tooltip"}),
      (std::vector<std::string>{
          "create_app_window(main)", "window_add_listener(main)", "create_app_window(notification)",
          "menu_item_new(toggle_window=Pokaż okno)", "menu_item_new(toggle_play=Odtwórz)",
          "menu_item_new(refresh=Odśwież informacje)", "autolaunch_is_enabled()",
          "check_menu_item_new(autostart=Uruchamiaj przy starcie systemu,unchecked)",
          "menu_item_new(website=Strona Radio Velkaroth)", "menu_item_new(quit=Zamknij)",
          "menu_separator()", "menu_separator()", "menu_new_with_items(8)",
          "image_from_png(" + png_size + ")", "tray_build(main)",
          "tray_set_tooltip(Radio Velkaroth\nRadio Velkaroth\nStop)"}));
  EXPECT_GT(tray_icon_png().size(), 0u);
}

TEST_F(SetupTest, WindowsAreTheTwoOfTheWindowSet) {
  ASSERT_TRUE(setup_app(h.app).ok());
  EXPECT_EQ(h.platform.window_labels(), (std::vector<std::string>{"main", "notification"}));
  struct Expected {
    const char* label;
    const char* page;
    double width, height;
    bool focus;
  };
  for (const Expected& e : {Expected{"main", "index.html", 340, 410, true},
                            Expected{"notification", "notification.html", 310, 86, false}}) {
    const WindowSpec spec = h.platform.window(e.label)->spec;
    EXPECT_EQ(spec.page, e.page);
    EXPECT_EQ(spec.width, e.width);
    EXPECT_EQ(spec.height, e.height);
    EXPECT_EQ(spec.focus, e.focus);
    EXPECT_FALSE(h.platform.window(e.label)->visible);
  }
  EXPECT_TRUE(h.platform.window("main")->listener != nullptr);
  EXPECT_TRUE(h.platform.window("notification")->listener == nullptr);
}

TEST_F(SetupTest, MenuHasEightEntriesWithTwoSeparators) {
  ASSERT_TRUE(setup_app(h.app).ok());
  const std::vector<MenuEntry>& entries = h.platform.menu()->entries;
  std::vector<std::string> shape;
  for (const MenuEntry& e : entries) shape.push_back(e.is_separator() ? "---" : e.item->id());
  EXPECT_EQ(shape, (std::vector<std::string>{"toggle_window", "toggle_play", "---", "refresh",
                                             "autostart", "---", "website", "quit"}));
  const auto autostart = h.platform.item("autostart");
  EXPECT_TRUE(autostart->is_check());
  const std::optional<TrayMenuItems> items = h.state.tray_menu_items.get();
  ASSERT_TRUE(items.has_value());
  EXPECT_EQ(items->toggle_window->id(), "toggle_window");
  EXPECT_EQ(items->toggle_play->id(), "toggle_play");
  EXPECT_EQ(items->autostart.get(), static_cast<MenuItem*>(autostart.get()));
}

TEST_F(SetupTest, TrayIconSettingsAndHandlers) {
  ASSERT_TRUE(setup_app(h.app).ok());
  const std::optional<TraySpec> spec = h.platform.tray_spec();
  ASSERT_TRUE(spec.has_value());
  EXPECT_EQ(spec->id, "main");
  EXPECT_EQ(spec->tooltip, "Radio Velkaroth");
  EXPECT_FALSE(spec->menu_on_left_click);
  ASSERT_TRUE(spec->icon.has_value());
  EXPECT_EQ(spec->icon->width, 32u);
  EXPECT_EQ(spec->menu.get(), static_cast<Menu*>(h.platform.menu().get()));
  ASSERT_TRUE(spec->on_icon_event && spec->on_menu_event);
  TrayEvent release;
  release.kind = TrayEvent::Kind::Click;
  release.rect = fake::physical_rect(1700, 1040, 24, 40);
  spec->on_icon_event(release);
  EXPECT_TRUE(h.platform.window("main")->visible);
  spec->on_menu_event(MenuEvent{"quit"});
  EXPECT_EQ(h.platform.count("app_exit", "0"), 1u);
  // The popup's listener starts the auto-hide on a focus loss.
  h.platform.window("main")->listener(WindowEvent{WindowEvent::Kind::Focused, false});
  EXPECT_EQ(h.platform.pending_threads(), 1u);
}

TEST_F(SetupTest, CheckMarkFollowsTheRegistrationQuery) {
  struct Case {
    bool registered;
    bool query_fails;
    bool checked;
  };
  for (const Case& c :
       {Case{true, false, true}, Case{false, false, false}, Case{true, true, false}}) {
    Harness fresh;
    fresh.platform.set_autolaunch(c.registered);
    if (c.query_fails) fresh.platform.fail("autolaunch_is_enabled");
    ASSERT_TRUE(setup_app(fresh.app).ok());
    EXPECT_EQ(fresh.platform.item("autostart")->checked(), c.checked);
  }
}

TEST_F(SetupTest, EveryCreationErrorEndsTheSetUp) {
  struct Case {
    const char* failing;
    bool main_exists;  // created before the error and not undone
  };
  const std::array<Case, 11> cases{{
      {"create_app_window:main", false},
      {"create_app_window:notification", true},
      {"menu_item_new:toggle_window", true},
      {"menu_item_new:toggle_play", true},
      {"menu_item_new:refresh", true},
      {"check_menu_item_new", true},
      {"menu_item_new:website", true},
      {"menu_item_new:quit", true},
      {"menu_separator", true},
      {"menu_new_with_items", true},
      {"image_from_png", true},
  }};
  for (const Case& c : cases) {
    Harness fresh;
    fresh.platform.fail(c.failing);
    const Status status = setup_app(fresh.app);
    ASSERT_FALSE(status.ok()) << c.failing;
    const std::string method = std::string(c.failing).substr(0, std::string(c.failing).find(':'));
    EXPECT_EQ(status.error().message, "fake " + method + " failed") << c.failing;
    EXPECT_EQ(fresh.platform.window("main").has_value(), c.main_exists) << c.failing;
    EXPECT_EQ(fresh.platform.count("tray_build"), 0u) << c.failing;
    EXPECT_FALSE(fresh.state.tray_menu_items.get().has_value()) << c.failing;
    EXPECT_EQ(fresh.platform.count("tray_set_tooltip"), 0u) << c.failing;
  }
  Harness tray_fails;
  tray_fails.platform.fail("tray_build");
  EXPECT_EQ(setup_app(tray_fails.app).error().message, "fake tray_build failed");
  EXPECT_FALSE(tray_fails.state.tray_menu_items.get().has_value());
}

TEST_F(SetupTest, IgnoredFailuresDoNotEndIt) {
  for (const char* failing : {"window_add_listener", "autolaunch_is_enabled"}) {
    Harness fresh;
    fresh.platform.fail(failing);
    EXPECT_TRUE(setup_app(fresh.app).ok()) << failing;
    EXPECT_TRUE(fresh.state.tray_menu_items.get().has_value()) << failing;
    EXPECT_EQ(fresh.platform.tooltip(), "Radio Velkaroth\nRadio Velkaroth\nStop") << failing;
  }
}

TEST_F(SetupTest, FirstTooltipReflectsTheStateAtThatMoment) {
  h.state.is_playing = true;
  h.state.last_metadata.set(nlohmann::json{{"raw", "Early - Song"}});
  ASSERT_TRUE(setup_app(h.app).ok());
  EXPECT_EQ(h.platform.tooltip(), "Radio Velkaroth\nEarly - Song\nGra");
}

}  // namespace
}  // namespace rv
