// The StatusNotifierItem's menu over dbusmenu and its activation methods, used over D-Bus as
// a panel uses them.
#include <gtest/gtest.h>

#include "host/tray/pointer.h"
#include "host/tray/tray_service.h"
#include "tray_sni_fixture.h"

namespace rv::host::tray_test {
namespace {

using TraySniMenu = TraySni;

TEST_F(TraySniMenu, MenuLayoutOverDbusmenuFollowsTheModel) {
  FakeWatcher watcher;
  const std::string service = build_registered(watcher);
  const std::string path = menu_path_of(probe_, service);

  struct Expected {
    const char* type;
    const char* label;
    const char* toggle_type;
    gint32 toggle_state;
  };
  const std::vector<Expected> expected = {
      {"", "Pokaż okno", "", -2},
      {"", "Odtwórz", "", -2},
      {"separator", "", "", -2},
      {"", "Odśwież informacje", "", -2},
      {"", "Uruchamiaj przy starcie systemu", "checkmark", 1},
      {"separator", "", "", -2},
      {"", "Strona Radio Velkaroth", "", -2},
      {"", "Zamknij", "", -2},
  };
  std::vector<LayoutEntry> layout = read_layout(probe_, service, path);
  ASSERT_EQ(layout.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(layout[i].type, expected[i].type);
    EXPECT_EQ(layout[i].label, expected[i].label);
    EXPECT_EQ(layout[i].toggle_type, expected[i].toggle_type);
    EXPECT_EQ(layout[i].toggle_state, expected[i].toggle_state);
  }

  // Changes made from another thread, the way the label refresh makes them.
  run_off_main([&] {
    EXPECT_TRUE(menu_.toggle_window->set_text("Ukryj okno").ok());
    EXPECT_TRUE(menu_.toggle_play->set_text("Zatrzymaj").ok());
    EXPECT_TRUE(menu_.autostart->set_checked(false).ok());
    EXPECT_FALSE(menu_.quit->set_checked(true).ok());  // a plain item has no check mark
  });
  layout = read_layout(probe_, service, path);
  ASSERT_EQ(layout.size(), expected.size());
  EXPECT_EQ(layout[0].label, "Ukryj okno");
  EXPECT_EQ(layout[1].label, "Zatrzymaj");
  EXPECT_EQ(layout[4].toggle_state, 0);
  EXPECT_EQ(layout[7].toggle_state, -2);
}

TEST_F(TraySniMenu, MenuClicksReachTheMenuHandlerById) {
  FakeWatcher watcher;
  const std::string service = build_registered(watcher);
  const std::string path = menu_path_of(probe_, service);
  std::vector<LayoutEntry> layout = read_layout(probe_, service, path);
  ASSERT_EQ(layout.size(), 8u);

  for (size_t index : {4u, 7u}) {
    call(probe_, service, path.c_str(), kMenuInterface, "Event",
         g_variant_new("(isvu)", layout[index].id, "clicked", g_variant_new_int32(0), 0u));
  }
  EXPECT_TRUE(spin_until([&] { return menu_events_.size() >= 2; }));
  EXPECT_EQ(menu_events_, (std::vector<std::string>{"autostart", "quit"}));
  // The mark is the program's to set, after it has acted on the click.
  EXPECT_EQ(read_layout(probe_, service, path)[4].toggle_state, 1);
  EXPECT_TRUE(icon_events_.empty());
}

TEST_F(TraySniMenu, ActivationsBecomeClicks) {
  FakeWatcher watcher;
  const std::string service = build_registered(watcher);
  g_object_set(gtk_settings_get_default(), "gtk-double-click-time", 1, nullptr);

  // Hosts that know no position send (0, 0); the pointer stands in for it.
  const std::optional<PhysicalPoint> pointer = tray::pointer_position();
  ASSERT_TRUE(pointer.has_value());
  struct Case {
    const char* method;
    int32_t x, y;
    MouseButton button;
    int32_t expected_x, expected_y;
  };
  const auto px = static_cast<int32_t>(pointer->x);
  const auto py = static_cast<int32_t>(pointer->y);
  for (const Case& c : {Case{"Activate", 1700, 1040, MouseButton::Left, 1700, 1040},
                        Case{"SecondaryActivate", 1700, 1040, MouseButton::Middle, 1700, 1040},
                        Case{"Activate", 0, 0, MouseButton::Left, px, py}}) {
    SCOPED_TRACE(std::string(c.method) + " at " + std::to_string(c.x));
    icon_events_.clear();
    g_usleep(5000);  // well past the 1 ms double-click time
    call(probe_, service, "/StatusNotifierItem", kItemInterface, c.method,
         g_variant_new("(ii)", c.x, c.y));
    ASSERT_TRUE(spin_until([&] { return !icon_events_.empty(); }));
    const TrayEvent& e = icon_events_.front();
    EXPECT_EQ(e.kind, TrayEvent::Kind::Click);
    EXPECT_EQ(e.id, "main");
    EXPECT_EQ(e.button, c.button);
    EXPECT_EQ(e.state, ButtonState::Up);
    ASSERT_TRUE(std::holds_alternative<PhysicalPosition>(e.rect.position));
    EXPECT_EQ(std::get<PhysicalPosition>(e.rect.position).x, c.expected_x);
    EXPECT_EQ(std::get<PhysicalPosition>(e.rect.position).y, c.expected_y);
    ASSERT_TRUE(std::holds_alternative<PhysicalSize>(e.rect.size));
    EXPECT_EQ(std::get<PhysicalSize>(e.rect.size).width, 1u);
    EXPECT_EQ(std::get<PhysicalSize>(e.rect.size).height, 1u);
    EXPECT_DOUBLE_EQ(e.cursor.x, c.expected_x);
    EXPECT_DOUBLE_EQ(e.cursor.y, c.expected_y);
    EXPECT_EQ(icon_events_.size(), 1u);
  }
  // The host reports no rectangle of its own.
  auto rect = tray_->tray_icon_rect("main");
  ASSERT_TRUE(rect.ok());
  EXPECT_FALSE(rect->has_value());
}

TEST_F(TraySniMenu, TwoQuickActivationsAlsoGiveADoubleClick) {
  FakeWatcher watcher;
  const std::string service = build_registered(watcher);
  // A double-click time no test machine can miss.
  g_object_set(gtk_settings_get_default(), "gtk-double-click-time", 60000, nullptr);

  for (int i = 0; i < 3; ++i) {
    call(probe_, service, "/StatusNotifierItem", kItemInterface, "Activate",
         g_variant_new("(ii)", 10, 20));
  }
  ASSERT_TRUE(spin_until([&] { return icon_events_.size() >= 4; }));
  std::vector<TrayEvent::Kind> kinds;
  for (const TrayEvent& e : icon_events_) {
    kinds.push_back(e.kind);
    EXPECT_EQ(e.button, MouseButton::Left);
  }
  // Every activation is a release; the second completes the double click, the third starts anew.
  using K = TrayEvent::Kind;
  EXPECT_EQ(kinds, (std::vector<K>{K::Click, K::Click, K::DoubleClick, K::Click}));
}

TEST_F(TraySniMenu, ADoubleClickCountsFromWhenTheCallsArrivedNotWhenTheyWereHandled) {
  FakeWatcher watcher;
  const std::string service = build_registered(watcher);
  ASSERT_FALSE(service.empty());
  g_object_set(gtk_settings_get_default(), "gtk-double-click-time", 1000, nullptr);
  // The first click's handling keeps the main loop busy well past the double-click time, as
  // showing the popup may on a loaded machine; the second click arrived meanwhile.
  bool slowed = false;
  on_icon_event_ = [&](const TrayEvent&) {
    if (!slowed) {
      slowed = true;
      g_usleep(1500 * 1000);
    }
  };
  for (int i = 0; i < 2; ++i) {
    g_dbus_connection_call(probe_, service.c_str(), "/StatusNotifierItem", kItemInterface,
                           "Activate", g_variant_new("(ii)", 10, 20), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr, nullptr);
  }
  ASSERT_TRUE(spin_until([&] { return icon_events_.size() >= 3; }))
      << "the second click did not complete a double click";
  using K = TrayEvent::Kind;
  std::vector<K> kinds;
  for (const TrayEvent& e : icon_events_) kinds.push_back(e.kind);
  EXPECT_EQ(kinds, (std::vector<K>{K::Click, K::Click, K::DoubleClick}));
}

}  // namespace
}  // namespace rv::host::tray_test
