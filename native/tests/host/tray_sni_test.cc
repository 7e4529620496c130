// The tray icon as a StatusNotifierItem, seen from the bus the way a panel sees it: the item
// registers with the watcher (again when the watcher changes), serves its properties and
// tooltip, and gives way to the status icon when no watcher takes it.
#include <gtest/gtest.h>

#include "host/tray/tray_service.h"
#include "tray_sni_fixture.h"

namespace rv::host::tray_test {
namespace {

TEST_F(TraySni, RegistersAndServesItemProperties) {
  FakeWatcher watcher;
  const std::string service = build_registered(watcher);
  ASSERT_FALSE(service.empty());
  EXPECT_TRUE(name_has_owner(service.c_str()));

  EXPECT_EQ(string_of(get_property(probe_, service, "Category")), "ApplicationStatus");
  EXPECT_EQ(string_of(get_property(probe_, service, "Status")), "Active");
  EXPECT_EQ(string_of(get_property(probe_, service, "Title")), "Radio Velkaroth");
  EXPECT_NE(string_of(get_property(probe_, service, "Id")), "");
  VariantPtr is_menu = get_property(probe_, service, "ItemIsMenu");
  ASSERT_TRUE(is_menu);
  EXPECT_FALSE(g_variant_get_boolean(is_menu.get()));
  VariantPtr menu_path = get_property(probe_, service, "Menu");
  ASSERT_TRUE(menu_path);
  EXPECT_STRNE(g_variant_get_string(menu_path.get(), nullptr), "/");

  // One pixmap, ARGB in network byte order.
  VariantPtr pixmaps = get_property(probe_, service, "IconPixmap");
  ASSERT_TRUE(pixmaps);
  ASSERT_EQ(g_variant_n_children(pixmaps.get()), 1u);
  gint32 width = 0, height = 0;
  GVariant* bytes = nullptr;
  g_variant_get_child(pixmaps.get(), 0, "(ii@ay)", &width, &height, &bytes);
  gsize size = 0;
  const auto* data = static_cast<const uint8_t*>(g_variant_get_fixed_array(bytes, &size, 1));
  EXPECT_EQ(width, 2);
  EXPECT_EQ(height, 1);
  EXPECT_EQ(std::vector<uint8_t>(data, data + size),
            (std::vector<uint8_t>{0xff, 0x10, 0x20, 0x30, 0x80, 0xa0, 0xb0, 0xc0}));
  g_variant_unref(bytes);
}

TEST_F(TraySni, ToolTipFollowsChangesFromAnyThread) {
  FakeWatcher watcher;
  const std::string service = build_registered(watcher);
  auto new_tooltips = std::make_unique<SignalCount>(probe_, "NewToolTip");

  run_off_main([&] {
    EXPECT_TRUE(
        tray_->tray_set_tooltip("main", "Radio Velkaroth\nArtist & <Band> • 128 kbps\nGra").ok());
  });
  EXPECT_TRUE(spin_until([&] { return new_tooltips->count() >= 1; }));
  new_tooltips.reset();

  VariantPtr tip = get_property(probe_, service, "ToolTip");
  ASSERT_TRUE(tip);
  const gchar* title = nullptr;
  const gchar* description = nullptr;
  g_variant_get(tip.get(), "(&s@a(iiay)&s&s)", nullptr, nullptr, &title, &description);
  EXPECT_STREQ(title, "Radio Velkaroth");
  // Hosts read the description as markup: the song's own characters must stay text.
  EXPECT_STREQ(description, "Artist &amp; &lt;Band&gt; • 128 kbps\nGra");
}

// The pages set the tooltip at every poll; the host hears of a change only.
TEST_F(TraySni, AnUnchangedToolTipSendsNoSignal) {
  FakeWatcher watcher;
  const std::string service = build_registered(watcher);
  auto new_tooltips = std::make_unique<SignalCount>(probe_, "NewToolTip");

  for (const char* text : {"Radio Velkaroth\nA - B\nStop", "Radio Velkaroth\nA - B\nStop",
                           "Radio Velkaroth\nA - B\nGra"}) {
    EXPECT_TRUE(tray_->tray_set_tooltip("main", text).ok());
  }
  // The item sends its signals before it answers this call, and the bus keeps their order.
  VariantPtr tip = get_property(probe_, service, "ToolTip");
  ASSERT_TRUE(tip);
  EXPECT_TRUE(spin_until([&] { return new_tooltips->count() >= 2; }));
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  EXPECT_EQ(new_tooltips->count(), 2);
}

TEST_F(TraySni, RegistersAgainWhenTheWatcherChangesOwner) {
  struct Case {
    const char* name;
    bool replace;  // the new watcher takes the name over instead of waiting for it to be free
  };
  for (const Case& c : {Case{"restart", false}, Case{"replacement", true}}) {
    SCOPED_TRACE(c.name);
    auto first = std::make_unique<FakeWatcher>(G_BUS_NAME_OWNER_FLAGS_ALLOW_REPLACEMENT);
    const std::string service = build_registered(*first);
    ASSERT_FALSE(service.empty());
    if (!c.replace) {
      first->release();
      ASSERT_TRUE(spin_until([&] { return !name_has_owner(kWatcherName); }));
    }
    FakeWatcher second(c.replace ? G_BUS_NAME_OWNER_FLAGS_REPLACE : G_BUS_NAME_OWNER_FLAGS_NONE);
    ASSERT_TRUE(second.wait_owned());
    ASSERT_TRUE(second.wait_registrations(1));
    EXPECT_EQ(second.registrations().front(), service);
    tray_.reset();
    first.reset();
  }
}

TEST_F(TraySni, WithoutAWatcherTheStatusIconIsChosen) {
  build_tray();
  EXPECT_EQ(tray_->backend_kind("main"), TrayService::BackendKind::XEmbed);
  EXPECT_TRUE(tray_->find_tray("main"));
  EXPECT_TRUE(tray_->tray_set_tooltip("main", "Radio Velkaroth\nRadio Velkaroth\nStop").ok());
  EXPECT_TRUE(tray_->tray_icon_rect("main").ok());
}

TEST_F(TraySni, AWatcherStartingLaterGetsTheItemInPlaceOfTheStatusIcon) {
  build_tray();
  ASSERT_EQ(tray_->backend_kind("main"), TrayService::BackendKind::XEmbed);
  EXPECT_TRUE(tray_->tray_set_tooltip("main", "Radio Velkaroth\nLater\nGra").ok());
  FakeWatcher watcher;
  ASSERT_TRUE(watcher.wait_owned());
  ASSERT_TRUE(watcher.wait_registrations(1));
  EXPECT_EQ(tray_->backend_kind("main"), TrayService::BackendKind::StatusNotifierItem);
  // The item carries what the status icon showed last.
  VariantPtr tip = call(probe_, watcher.registrations().front().c_str(), "/StatusNotifierItem",
                        "org.freedesktop.DBus.Properties", "Get",
                        g_variant_new("(ss)", "org.kde.StatusNotifierItem", "ToolTip"));
  ASSERT_TRUE(tip);
  GVariant* inner = nullptr;
  g_variant_get(tip.get(), "(v)", &inner);
  const gchar* title = nullptr;
  const gchar* description = nullptr;
  g_variant_get(inner, "(&s@a(iiay)&s&s)", nullptr, nullptr, &title, &description);
  EXPECT_STREQ(title, "Radio Velkaroth");
  EXPECT_STREQ(description, "Later\nGra");
  g_variant_unref(inner);
}

TEST_F(TraySni, ARefusedItemFallsBackToTheStatusIcon) {
  FakeWatcher watcher(G_BUS_NAME_OWNER_FLAGS_NONE, /*refuse=*/true);
  ASSERT_TRUE(watcher.wait_owned());
  build_tray();
  EXPECT_EQ(tray_->backend_kind("main"), TrayService::BackendKind::StatusNotifierItem);
  EXPECT_TRUE(tray_->tray_set_tooltip("main", "Radio Velkaroth\nRadio Velkaroth\nGra").ok());
  ASSERT_TRUE(
      spin_until([&] { return tray_->backend_kind("main") == TrayService::BackendKind::XEmbed; }));
  EXPECT_EQ(watcher.registrations().size(), 1u);
  // The item left the bus with the fallback.
  EXPECT_TRUE(spin_until([&] { return !name_has_owner(watcher.registrations().front().c_str()); }));
  EXPECT_TRUE(tray_->find_tray("main"));
}

TEST_F(TraySni, LookupsByIdAndASecondBuild) {
  FakeWatcher watcher;
  build_registered(watcher);
  EXPECT_TRUE(tray_->find_tray("main"));
  EXPECT_FALSE(tray_->find_tray("Main"));
  EXPECT_FALSE(tray_->tray_set_tooltip("other", "x").ok());
  EXPECT_FALSE(tray_->tray_icon_rect("other").ok());
  EXPECT_FALSE(tray_->backend_kind("other").has_value());
  TraySpec again;
  again.id = "main";
  EXPECT_FALSE(tray_->tray_build(again).ok());
}

}  // namespace
}  // namespace rv::host::tray_test
