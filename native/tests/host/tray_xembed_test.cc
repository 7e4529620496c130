// The XEmbed status icon's translation of button events into tray events. The events are fed to
// the icon's signals directly: no notification area is needed (real embedding is covered by the
// end-to-end tests).
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <memory>
#include <vector>

#include "host/main_thread.h"
#include "host/tray/tray_service.h"
#include "host/tray/xembed_icon.h"
#include "tray_sni_fixture.h"

namespace rv::host::tray {
namespace {

class TrayXEmbed : public ::testing::Test {
 protected:
  void SetUp() override {
    mark_main_thread();
    if (!tray_test::init_gtk_for_test()) GTEST_SKIP() << "no display";
    TrayService service;
    auto quit = *service.menu_item_new("quit", "Zamknij");
    TrayConfig config{"main", Image{{1, 2, 3, 255}, 1, 1}, "Radio Velkaroth",
                      std::static_pointer_cast<ModelMenu>(*service.menu_new_with_items({{quit}})),
                      false};
    TrayHandlers handlers(
        "main", [this](const TrayEvent& e) { events_.push_back(e); },
        [this](const MenuEvent& e) { menu_events_.push_back(e.id); });
    auto icon = XEmbedIcon::create(config, handlers);
    ASSERT_TRUE(icon.ok()) << icon.error().message;
    icon_ = std::move(*icon);
  }

  // Feeds one button event as GTK would deliver it; answers whether the icon took it.
  bool feed(GdkEventType type, guint button) {
    GdkEventButton event{};
    event.type = type;
    event.button = button;
    event.x_root = 640;
    event.y_root = 470;
    gboolean handled = FALSE;
    const char* signal = type == GDK_BUTTON_RELEASE ? "button-release-event" : "button-press-event";
    g_signal_emit_by_name(icon_->status_icon(), signal, &event, &handled);
    return handled != FALSE;
  }

  std::unique_ptr<XEmbedIcon> icon_;
  std::vector<TrayEvent> events_;
  std::vector<std::string> menu_events_;
};

TEST_F(TrayXEmbed, ADoubleClickArrivesBetweenItsPressesAndReleases) {
  const struct {
    GdkEventType type;
  } sequence[] = {{GDK_BUTTON_PRESS},
                  {GDK_BUTTON_RELEASE},
                  {GDK_BUTTON_PRESS},
                  {GDK_2BUTTON_PRESS},
                  {GDK_BUTTON_RELEASE}};
  for (const auto& step : sequence) EXPECT_TRUE(feed(step.type, 1));

  using K = TrayEvent::Kind;
  ASSERT_EQ(events_.size(), 5u);
  const K kinds[] = {K::Click, K::Click, K::Click, K::DoubleClick, K::Click};
  const ButtonState states[] = {ButtonState::Down, ButtonState::Up, ButtonState::Down,
                                ButtonState::Up, ButtonState::Up};
  for (size_t i = 0; i < events_.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(events_[i].kind, kinds[i]);
    EXPECT_EQ(events_[i].button, MouseButton::Left);
    if (kinds[i] == K::Click) {
      EXPECT_EQ(events_[i].state, states[i]);
    }
    EXPECT_EQ(events_[i].id, "main");
    // Not embedded, so no size is known: the pixel under the pointer stands for the icon.
    const auto& pos = std::get<PhysicalPosition>(events_[i].rect.position);
    const auto& size = std::get<PhysicalSize>(events_[i].rect.size);
    EXPECT_EQ(pos.x, 640);
    EXPECT_EQ(pos.y, 470);
    EXPECT_EQ(size.width, 1u);
    EXPECT_EQ(size.height, 1u);
  }
}

TEST_F(TrayXEmbed, ButtonsMapAndUnknownOnesPassThrough) {
  const struct {
    guint button;
    bool taken;
    MouseButton as;
  } cases[] = {{1, true, MouseButton::Left},
               {2, true, MouseButton::Middle},
               {3, true, MouseButton::Right},
               {8, false, MouseButton::Left}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.button);
    events_.clear();
    EXPECT_EQ(feed(GDK_BUTTON_PRESS, c.button), c.taken);
    EXPECT_FALSE(feed(GDK_3BUTTON_PRESS, c.button));
    ASSERT_EQ(events_.size(), c.taken ? 1u : 0u);
    if (c.taken) {
      EXPECT_EQ(events_[0].button, c.as);
    }
  }
  EXPECT_TRUE(menu_events_.empty());
}

TEST_F(TrayXEmbed, NotEmbeddedMeansNoRectangle) {
  EXPECT_FALSE(icon_->icon_rect().has_value());
  icon_->set_tooltip("Radio Velkaroth\nRadio Velkaroth\nGra");
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gchar* text = gtk_status_icon_get_tooltip_text(icon_->status_icon());
  G_GNUC_END_IGNORE_DEPRECATIONS
  EXPECT_STREQ(text, "Radio Velkaroth\nRadio Velkaroth\nGra");
  g_free(text);
}

}  // namespace
}  // namespace rv::host::tray
