// The tray's backend-independent parts: the menu model and its GTK rendering, the double-click
// tracker, the pixel conversion and the texts handed to StatusNotifierItem hosts.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "host/main_thread.h"
#include "host/tray/activation_tracker.h"
#include "host/tray/gtk_menu_view.h"
#include "host/tray/menu_model.h"
#include "host/tray/sni_item.h"
#include "host/tray/sni_menu.h"
#include "host/tray/tray_picture.h"
#include "host/tray/tray_service.h"
#include "tray_sni_fixture.h"

namespace rv::host::tray {
namespace {

TEST(TrayActivations, SecondActivationWithinTheTimeCompletesADoubleClick) {
  struct Case {
    const char* name;
    std::vector<int64_t> at_ms;  // activation times
    int64_t window_ms;
    std::vector<bool> doubles;
  };
  const std::array cases = {
      Case{"quick pair", {0, 150}, 400, {false, true}},
      Case{"exactly at the limit", {0, 400}, 400, {false, true}},
      Case{"too slow", {0, 401}, 400, {false, false}},
      Case{"slow then quick", {0, 500, 600}, 400, {false, false, true}},
      Case{"three quick: one double", {0, 100, 200}, 400, {false, true, false}},
      Case{"four quick: two doubles", {0, 100, 200, 300}, 400, {false, true, false, true}},
      Case{"clock going back", {1000, 900}, 400, {false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ActivationTracker tracker;
    std::vector<bool> doubles;
    for (int64_t ms : c.at_ms) doubles.push_back(tracker.activate(ms * 1000, c.window_ms));
    EXPECT_EQ(doubles, c.doubles);
  }
}

TEST(TrayPicture, RgbaBecomesBigEndianArgb) {
  const Image two{{1, 2, 3, 4, 250, 251, 252, 253}, 2, 1};
  EXPECT_EQ(rgba_to_argb32_be(two), (std::vector<uint8_t>{4, 1, 2, 3, 253, 250, 251, 252}));

  struct Bad {
    const char* name;
    Image image;
  };
  const std::array bad = {
      Bad{"empty", Image{}},
      Bad{"too few bytes", Image{{1, 2, 3}, 1, 1}},
      Bad{"too many bytes", Image{{1, 2, 3, 4, 5}, 1, 1}},
      Bad{"zero height", Image{{1, 2, 3, 4}, 1, 0}},
      Bad{"sizes that overflow", Image{{1, 2, 3, 4}, 0x80000000u, 0x80000000u}},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.name);
    EXPECT_FALSE(picture_is_valid(b.image));
    EXPECT_TRUE(rgba_to_argb32_be(b.image).empty());
    EXPECT_FALSE(pixbuf_from_picture(b.image));
  }

  GObjectPtr<GdkPixbuf> pixbuf = pixbuf_from_picture(two);
  ASSERT_TRUE(pixbuf);
  EXPECT_EQ(gdk_pixbuf_get_width(pixbuf.get()), 2);
  EXPECT_EQ(gdk_pixbuf_get_height(pixbuf.get()), 1);
  EXPECT_TRUE(gdk_pixbuf_get_has_alpha(pixbuf.get()));
  EXPECT_EQ(gdk_pixbuf_get_pixels(pixbuf.get())[4], 250);
}

TEST(TrayTexts, TooltipSplitsIntoTitleAndEscapedDescription) {
  struct Case {
    std::string text, title, description;
  };
  const std::array cases = {
      Case{"Radio Velkaroth\nRadio Velkaroth\nStop", "Radio Velkaroth", "Radio Velkaroth\nStop"},
      Case{"Radio Velkaroth\nA & B <i>x</i> • 128 kbps\nGra", "Radio Velkaroth",
           "A &amp; B &lt;i&gt;x&lt;/i&gt; • 128 kbps\nGra"},
      Case{"Radio Velkaroth", "Radio Velkaroth", ""},
      Case{"", "", ""},
      Case{"\nline", "", "line"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const SniToolTip tip = sni_tooltip(c.text);
    EXPECT_EQ(tip.title, c.title);
    EXPECT_EQ(tip.description, c.description);
  }
}

TEST(TrayTexts, LabelsAndInvalidUtf8) {
  EXPECT_EQ(dbusmenu_label("Pokaż okno"), "Pokaż okno");
  EXPECT_EQ(dbusmenu_label("a_b__c"), "a__b____c");
  EXPECT_EQ(make_valid_utf8("Odśwież"), "Odśwież");
  const std::string broken = make_valid_utf8(
      "ab\xff\xfe"
      "cd");
  EXPECT_TRUE(g_utf8_validate(broken.data(), static_cast<gssize>(broken.size()), nullptr));
  EXPECT_EQ(broken.substr(0, 2), "ab");
  EXPECT_EQ(broken.substr(broken.size() - 2), "cd");
}

class RecordingObserver final : public MenuNodeObserver {
 public:
  void on_node_changed(const MenuNode& node) override { seen.push_back(node.text()); }
  std::vector<std::string> seen;
};

class TrayModel : public ::testing::Test {
 protected:
  void SetUp() override { mark_main_thread(); }
};

TEST_F(TrayModel, ItemsCarryChangesToObserversUntilTheyLeave) {
  TrayService service;
  auto item = *service.menu_item_new("toggle_play", "Odtwórz");
  auto check =
      *service.check_menu_item_new("autostart", "Uruchamiaj przy starcie systemu", true, false);
  EXPECT_EQ(item->id(), "toggle_play");
  const auto& node = static_cast<ModelMenuItem&>(*item).node();
  RecordingObserver observer;
  node->add_observer(&observer);
  EXPECT_TRUE(item->set_text("Zatrzymaj").ok());
  EXPECT_FALSE(item->set_checked(true).ok());
  node->remove_observer(&observer);
  EXPECT_TRUE(item->set_text("Odtwórz").ok());
  EXPECT_EQ(observer.seen, (std::vector<std::string>{"Zatrzymaj"}));
  EXPECT_EQ(node->text(), "Odtwórz");

  EXPECT_TRUE(check->set_checked(true).ok());
  EXPECT_TRUE(static_cast<ModelMenuItem&>(*check).node()->checked());
  EXPECT_FALSE(service.menu_item_new("", "no id").ok());
}

TEST_F(TrayModel, MenusTakeOnlyTheServicesItems) {
  class ForeignItem final : public MenuItem {
   public:
    std::string id() const override { return "foreign"; }
    Status set_text(const std::string&) override { return {}; }
    Status set_checked(bool) override { return {}; }
  };
  TrayService service;
  auto item = *service.menu_item_new("quit", "Zamknij");
  auto menu = service.menu_new_with_items({{item}, *service.menu_separator(), {item}});
  ASSERT_TRUE(menu.ok());
  const auto& entries = static_cast<ModelMenu&>(**menu).entries();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0]->id(), "quit");
  EXPECT_EQ(entries[1], nullptr);
  EXPECT_EQ(entries[2], entries[0]);
  EXPECT_FALSE(service.menu_new_with_items({{item}, {std::make_shared<ForeignItem>()}}).ok());
}

std::vector<GtkWidget*> children_of(GtkMenu* menu) {
  GList* list = gtk_container_get_children(GTK_CONTAINER(menu));
  std::vector<GtkWidget*> children;
  for (GList* l = list; l != nullptr; l = l->next) children.push_back(GTK_WIDGET(l->data));
  g_list_free(list);
  return children;
}

TEST_F(TrayModel, GtkMenuShowsTheModelAndReportsChoices) {
  if (!tray_test::init_gtk_for_test()) GTEST_SKIP() << "no display";
  TrayService service;
  auto show = *service.menu_item_new("toggle_window", "Pokaż okno");
  auto autostart =
      *service.check_menu_item_new("autostart", "Uruchamiaj przy starcie systemu", true, true);
  auto menu = std::static_pointer_cast<ModelMenu>(
      *service.menu_new_with_items({{show}, *service.menu_separator(), {autostart}}));
  std::vector<std::string> chosen;
  GtkMenuView view(menu, [&](const std::string& id) { chosen.push_back(id); });

  std::vector<GtkWidget*> rows = children_of(view.menu());
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_STREQ(gtk_menu_item_get_label(GTK_MENU_ITEM(rows[0])), "Pokaż okno");
  EXPECT_TRUE(GTK_IS_SEPARATOR_MENU_ITEM(rows[1]));
  ASSERT_TRUE(GTK_IS_CHECK_MENU_ITEM(rows[2]));
  auto* check = GTK_CHECK_MENU_ITEM(rows[2]);
  EXPECT_TRUE(gtk_check_menu_item_get_active(check));

  // The program's changes show, and do not count as choices.
  EXPECT_TRUE(show->set_text("Ukryj okno").ok());
  EXPECT_TRUE(autostart->set_checked(false).ok());
  EXPECT_STREQ(gtk_menu_item_get_label(GTK_MENU_ITEM(rows[0])), "Ukryj okno");
  EXPECT_FALSE(gtk_check_menu_item_get_active(check));
  EXPECT_TRUE(chosen.empty());

  // A click reports the id; the mark stays as the model has it until the program sets it.
  gtk_menu_item_activate(GTK_MENU_ITEM(rows[2]));
  gtk_menu_item_activate(GTK_MENU_ITEM(rows[0]));
  EXPECT_EQ(chosen, (std::vector<std::string>{"autostart", "toggle_window"}));
  EXPECT_FALSE(gtk_check_menu_item_get_active(check));
}

}  // namespace
}  // namespace rv::host::tray
