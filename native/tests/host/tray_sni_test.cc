// The tray icon as a StatusNotifierItem, seen from the bus the way a panel sees it: a small
// watcher in the test takes the registration, and the item's properties, its dbusmenu layout
// and its activation methods are used over D-Bus. Needs a display and a session bus on which no
// real StatusNotifierWatcher runs (xvfb-run + dbus-run-session).
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/main_thread.h"
#include "host/tray/tray_service.h"

namespace rv::host {
namespace {

constexpr char kWatcherName[] = "org.kde.StatusNotifierWatcher";
constexpr char kItemInterface[] = "org.kde.StatusNotifierItem";
constexpr char kMenuInterface[] = "com.canonical.dbusmenu";
constexpr char kWatcherXml[] = R"xml(
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem">
      <arg name="service" type="s" direction="in"/>
    </method>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  </interface>
</node>
)xml";

// Runs the main loop until the condition holds or a generous deadline passes (a bound against
// hanging, not a measurement).
bool spin_until(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done() && std::chrono::steady_clock::now() < end) {
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
  }
  return done();
}

// Runs work on another thread while the main loop turns, as a page command thread would.
void run_off_main(const std::function<void()>& work) {
  bool finished = false;
  std::thread worker([&] {
    work();
    g_idle_add(
        [](gpointer flag) {
          *static_cast<bool*>(flag) = true;
          return G_SOURCE_REMOVE;
        },
        &finished);
  });
  spin_until([&] { return finished; });
  worker.join();
}

using VariantPtr = std::unique_ptr<GVariant, decltype(&g_variant_unref)>;

GDBusConnection* new_bus_connection() {
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (address == nullptr) return nullptr;
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  g_free(address);
  return connection;
}

// A method call that lets the main loop run meanwhile: the item answers from this thread.
VariantPtr call(GDBusConnection* connection, const std::string& dest, const char* path,
                const char* iface, const char* method, GVariant* args, std::string* error_text = nullptr) {
  struct Wait {
    bool done = false;
    GVariant* reply = nullptr;
    std::string error;
  } wait;
  g_dbus_connection_call(
      connection, dest.c_str(), path, iface, method, args, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
      nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* w = static_cast<Wait*>(data);
        GError* error = nullptr;
        w->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (error != nullptr) w->error = error->message;
        g_clear_error(&error);
        w->done = true;
      },
      &wait);
  spin_until([&] { return wait.done; });
  if (error_text != nullptr) *error_text = wait.error;
  return VariantPtr(wait.reply, &g_variant_unref);
}

VariantPtr get_property(GDBusConnection* connection, const std::string& dest, const char* name) {
  VariantPtr reply = call(connection, dest, "/StatusNotifierItem", "org.freedesktop.DBus.Properties",
                          "Get", g_variant_new("(ss)", kItemInterface, name));
  if (!reply) return VariantPtr(nullptr, &g_variant_unref);
  GVariant* boxed = nullptr;
  g_variant_get(reply.get(), "(v)", &boxed);
  return VariantPtr(boxed, &g_variant_unref);
}

std::string string_of(const VariantPtr& value) {
  return value && g_variant_is_of_type(value.get(), G_VARIANT_TYPE_STRING)
             ? g_variant_get_string(value.get(), nullptr)
             : "<none>";
}

// A stand-in for the panel's watcher, on a connection of its own.
class FakeWatcher {
 public:
  explicit FakeWatcher(GBusNameOwnerFlags flags = G_BUS_NAME_OWNER_FLAGS_NONE, bool refuse = false)
      : connection_(new_bus_connection()), refuse_(refuse) {
    if (connection_ == nullptr) return;
    node_ = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
    static const GDBusInterfaceVTable vtable = {&FakeWatcher::on_call, &FakeWatcher::on_get, nullptr, {}};
    object_ = g_dbus_connection_register_object(connection_, "/StatusNotifierWatcher",
                                                node_->interfaces[0], &vtable, this, nullptr, nullptr);
    owner_ = g_bus_own_name_on_connection(
        connection_, kWatcherName, flags,
        [](GDBusConnection*, const gchar*, gpointer self) { static_cast<FakeWatcher*>(self)->owned_ = true; },
        [](GDBusConnection*, const gchar*, gpointer self) { static_cast<FakeWatcher*>(self)->owned_ = false; },
        this, nullptr);
  }
  ~FakeWatcher() {
    release();
    if (object_ != 0) g_dbus_connection_unregister_object(connection_, object_);
    if (node_ != nullptr) g_dbus_node_info_unref(node_);
    if (connection_ != nullptr) {
      g_dbus_connection_close_sync(connection_, nullptr, nullptr);
      g_object_unref(connection_);
    }
  }
  bool wait_owned() { return connection_ != nullptr && spin_until([this] { return owned_; }); }
  void release() {
    if (owner_ != 0) g_bus_unown_name(owner_);
    owner_ = 0;
    owned_ = false;
  }
  bool wait_registrations(size_t count) {
    return spin_until([&] { return registrations_.size() >= count; });
  }
  const std::vector<std::string>& registrations() const { return registrations_; }
  GDBusConnection* connection() const { return connection_; }

 private:
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                      GVariant* args, GDBusMethodInvocation* invocation, gpointer self) {
    auto* watcher = static_cast<FakeWatcher*>(self);
    if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
      const gchar* service = nullptr;
      g_variant_get(args, "(&s)", &service);
      watcher->registrations_.emplace_back(service);
      if (watcher->refuse_) {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed",
                                                   "not taking items");
        return;
      }
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
  static GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                          GError**, gpointer) {
    return g_variant_new_boolean(TRUE);
  }

  GDBusConnection* connection_ = nullptr;
  bool refuse_ = false;
  GDBusNodeInfo* node_ = nullptr;
  guint object_ = 0;
  guint owner_ = 0;
  bool owned_ = false;
  std::vector<std::string> registrations_;
};

struct TestMenu {
  std::shared_ptr<MenuItem> toggle_window, toggle_play, refresh, autostart, website, quit;
  std::shared_ptr<Menu> menu;
};

// The program's own menu: six entries and two separators.
TestMenu build_menu(TrayService& tray) {
  TestMenu m;
  m.toggle_window = *tray.menu_item_new("toggle_window", "Pokaż okno");
  m.toggle_play = *tray.menu_item_new("toggle_play", "Odtwórz");
  m.refresh = *tray.menu_item_new("refresh", "Odśwież informacje");
  m.autostart = *tray.check_menu_item_new("autostart", "Uruchamiaj przy starcie systemu", true, true);
  m.website = *tray.menu_item_new("website", "Strona Radio Velkaroth");
  m.quit = *tray.menu_item_new("quit", "Zamknij");
  MenuEntry separator = *tray.menu_separator();
  m.menu = *tray.menu_new_with_items({{m.toggle_window}, {m.toggle_play}, separator, {m.refresh},
                                      {m.autostart}, separator, {m.website}, {m.quit}});
  return m;
}

class TraySni : public ::testing::Test {
 protected:
  void SetUp() override {
    mark_main_thread();
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (bus == nullptr || *bus == '\0') GTEST_SKIP() << "no session bus";
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    probe_ = new_bus_connection();
    ASSERT_NE(probe_, nullptr);
    if (name_has_owner(kWatcherName)) GTEST_SKIP() << "a real StatusNotifierWatcher runs on this bus";
  }
  void TearDown() override {
    tray_.reset();
    // Let the bus deliver the item's goodbyes before the next test starts.
    spin_until([] { return !g_main_context_pending(nullptr); });
    if (probe_ != nullptr) g_object_unref(probe_);
  }

  bool name_has_owner(const char* name) {
    VariantPtr reply = call(probe_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                            "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name));
    gboolean owned = FALSE;
    if (reply) g_variant_get(reply.get(), "(b)", &owned);
    return owned != FALSE;
  }

  // Builds the tray as the program does, with a 2 x 1 picture, recording every event.
  void build_tray() {
    tray_ = std::make_unique<TrayService>();
    menu_ = build_menu(*tray_);
    TraySpec spec;
    spec.id = "main";
    spec.icon = Image{{0x10, 0x20, 0x30, 0xff, 0xa0, 0xb0, 0xc0, 0x80}, 2, 1};
    spec.tooltip = "Radio Velkaroth";
    spec.menu = menu_.menu;
    spec.on_icon_event = [this](const TrayEvent& e) {
      EXPECT_TRUE(on_main_thread());
      icon_events_.push_back(e);
    };
    spec.on_menu_event = [this](const MenuEvent& e) {
      EXPECT_TRUE(on_main_thread());
      menu_events_.push_back(e.id);
    };
    ASSERT_TRUE(tray_->tray_build(spec).ok());
  }

  // Builds the tray under a fake watcher and returns the service name it registered.
  std::string build_registered(FakeWatcher& watcher) {
    EXPECT_TRUE(watcher.wait_owned());
    build_tray();
    EXPECT_EQ(tray_->backend_kind("main"), TrayService::BackendKind::StatusNotifierItem);
    EXPECT_TRUE(watcher.wait_registrations(1));
    return watcher.registrations().empty() ? std::string() : watcher.registrations().back();
  }

  GDBusConnection* probe_ = nullptr;
  std::unique_ptr<TrayService> tray_;
  TestMenu menu_;
  std::vector<TrayEvent> icon_events_;
  std::vector<std::string> menu_events_;
};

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
  int new_tooltips = 0;
  const guint subscription = g_dbus_connection_signal_subscribe(
      probe_, nullptr, kItemInterface, "NewToolTip", "/StatusNotifierItem", nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
         gpointer count) { ++*static_cast<int*>(count); },
      &new_tooltips, nullptr);

  run_off_main([&] {
    EXPECT_TRUE(tray_->tray_set_tooltip("main", "Radio Velkaroth\nArtist & <Band> • 128 kbps\nGra").ok());
  });
  EXPECT_TRUE(spin_until([&] { return new_tooltips >= 1; }));
  g_dbus_connection_signal_unsubscribe(probe_, subscription);

  VariantPtr tip = get_property(probe_, service, "ToolTip");
  ASSERT_TRUE(tip);
  const gchar* title = nullptr;
  const gchar* description = nullptr;
  g_variant_get(tip.get(), "(&s@a(iiay)&s&s)", nullptr, nullptr, &title, &description);
  EXPECT_STREQ(title, "Radio Velkaroth");
  // Hosts read the description as markup: the song's own characters must stay text.
  EXPECT_STREQ(description, "Artist &amp; &lt;Band&gt; • 128 kbps\nGra");
}

// One entry of a dbusmenu layout: its id and properties.
struct LayoutEntry {
  gint32 id = 0;
  std::string type, label, toggle_type;
  gint32 toggle_state = -2;
};

std::vector<LayoutEntry> read_layout(GDBusConnection* connection, const std::string& service,
                                     const std::string& path) {
  VariantPtr reply(nullptr, &g_variant_unref);
  // The menu server joins the bus on its own a moment after the item.
  spin_until([&] {
    reply = call(connection, service, path.c_str(), kMenuInterface, "GetLayout",
                 g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
    return reply != nullptr;
  });
  std::vector<LayoutEntry> entries;
  if (!reply) return entries;
  GVariant* layout = g_variant_get_child_value(reply.get(), 1);
  GVariant* children = g_variant_get_child_value(layout, 2);
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    GVariant* props = g_variant_get_child_value(child, 1);
    LayoutEntry entry;
    g_variant_get_child(child, 0, "i", &entry.id);
    const gchar* text = nullptr;
    if (g_variant_lookup(props, "type", "&s", &text)) entry.type = text;
    if (g_variant_lookup(props, "label", "&s", &text)) entry.label = text;
    if (g_variant_lookup(props, "toggle-type", "&s", &text)) entry.toggle_type = text;
    g_variant_lookup(props, "toggle-state", "i", &entry.toggle_state);
    entries.push_back(entry);
    g_variant_unref(props);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(layout);
  return entries;
}

std::string menu_path_of(GDBusConnection* connection, const std::string& service) {
  VariantPtr path = get_property(connection, service, "Menu");
  return path ? g_variant_get_string(path.get(), nullptr) : "";
}

TEST_F(TraySni, MenuLayoutOverDbusmenuFollowsTheModel) {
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

TEST_F(TraySni, MenuClicksReachTheMenuHandlerById) {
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

TEST_F(TraySni, ActivationsBecomeClicks) {
  FakeWatcher watcher;
  const std::string service = build_registered(watcher);
  g_object_set(gtk_settings_get_default(), "gtk-double-click-time", 1, nullptr);

  struct Case {
    const char* method;
    MouseButton button;
  };
  for (const Case& c : {Case{"Activate", MouseButton::Left}, Case{"SecondaryActivate", MouseButton::Middle}}) {
    SCOPED_TRACE(c.method);
    icon_events_.clear();
    g_usleep(5000);  // well past the 1 ms double-click time
    call(probe_, service, "/StatusNotifierItem", kItemInterface, c.method, g_variant_new("(ii)", 1700, 1040));
    ASSERT_TRUE(spin_until([&] { return !icon_events_.empty(); }));
    const TrayEvent& e = icon_events_.front();
    EXPECT_EQ(e.kind, TrayEvent::Kind::Click);
    EXPECT_EQ(e.id, "main");
    EXPECT_EQ(e.button, c.button);
    EXPECT_EQ(e.state, ButtonState::Up);
    ASSERT_TRUE(std::holds_alternative<PhysicalPosition>(e.rect.position));
    EXPECT_EQ(std::get<PhysicalPosition>(e.rect.position).x, 1700);
    EXPECT_EQ(std::get<PhysicalPosition>(e.rect.position).y, 1040);
    ASSERT_TRUE(std::holds_alternative<PhysicalSize>(e.rect.size));
    EXPECT_EQ(std::get<PhysicalSize>(e.rect.size).width, 1u);
    EXPECT_EQ(std::get<PhysicalSize>(e.rect.size).height, 1u);
    EXPECT_DOUBLE_EQ(e.cursor.x, 1700);
    EXPECT_DOUBLE_EQ(e.cursor.y, 1040);
    EXPECT_EQ(icon_events_.size(), 1u);
  }
  // The host reports no rectangle of its own.
  auto rect = tray_->tray_icon_rect("main");
  ASSERT_TRUE(rect.ok());
  EXPECT_FALSE(rect->has_value());
}

TEST_F(TraySni, TwoQuickActivationsAlsoGiveADoubleClick) {
  FakeWatcher watcher;
  const std::string service = build_registered(watcher);
  // A double-click time no test machine can miss.
  g_object_set(gtk_settings_get_default(), "gtk-double-click-time", 60000, nullptr);

  for (int i = 0; i < 3; ++i) {
    call(probe_, service, "/StatusNotifierItem", kItemInterface, "Activate", g_variant_new("(ii)", 10, 20));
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

TEST_F(TraySni, ARefusedItemFallsBackToTheStatusIcon) {
  FakeWatcher watcher(G_BUS_NAME_OWNER_FLAGS_NONE, /*refuse=*/true);
  ASSERT_TRUE(watcher.wait_owned());
  build_tray();
  EXPECT_EQ(tray_->backend_kind("main"), TrayService::BackendKind::StatusNotifierItem);
  EXPECT_TRUE(tray_->tray_set_tooltip("main", "Radio Velkaroth\nRadio Velkaroth\nGra").ok());
  ASSERT_TRUE(spin_until([&] { return tray_->backend_kind("main") == TrayService::BackendKind::XEmbed; }));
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
}  // namespace rv::host
