// Test support for the StatusNotifierItem tests: a fake watcher on a connection of its own,
// D-Bus calls that keep the main loop turning, the program's menu and a fixture that builds the
// tray and records its events. Needs a display and a session bus on which no real
// StatusNotifierWatcher runs (xvfb-run + dbus-run-session); the fixture skips otherwise.
#pragma once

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

namespace rv::host::tray_test {

inline constexpr char kWatcherName[] = "org.kde.StatusNotifierWatcher";
inline constexpr char kItemInterface[] = "org.kde.StatusNotifierItem";
inline constexpr char kMenuInterface[] = "com.canonical.dbusmenu";
inline constexpr char kWatcherXml[] = R"xml(
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem">
      <arg name="service" type="s" direction="in"/>
    </method>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  </interface>
</node>
)xml";

// GTK on the test's display; false without one. The accessibility bridge stays off: its bus
// helpers would outlive the test's session bus.
inline bool init_gtk_for_test() {
  g_setenv("NO_AT_BRIDGE", "1", FALSE);
  return gtk_init_check(nullptr, nullptr);
}

// Runs the main loop until the condition holds or a generous deadline passes (a bound against
// hanging, not a measurement).
inline bool spin_until(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done() && std::chrono::steady_clock::now() < end) {
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
  }
  return done();
}

// Counts one signal of the item as a host would hear it. The bus routes a signal only once it
// has read the match rule, which travels on its own; a call answered by the bus itself comes back
// after that, so nothing sent later can be missed.
class SignalCount {
 public:
  SignalCount(GDBusConnection* connection, const char* member) : connection_(connection) {
    subscription_ = g_dbus_connection_signal_subscribe(
        connection, nullptr, kItemInterface, member, "/StatusNotifierItem", nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
           gpointer count) { ++*static_cast<int*>(count); },
        &count_, nullptr);
    GVariant* id = g_dbus_connection_call_sync(
        connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "GetId", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (id) g_variant_unref(id);
  }
  ~SignalCount() { g_dbus_connection_signal_unsubscribe(connection_, subscription_); }
  SignalCount(const SignalCount&) = delete;
  SignalCount& operator=(const SignalCount&) = delete;
  int count() const { return count_; }

 private:
  GDBusConnection* connection_;
  guint subscription_ = 0;
  int count_ = 0;
};

// Runs work on another thread while the main loop turns, as a page command thread would.
inline void run_off_main(const std::function<void()>& work) {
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

inline GDBusConnection* new_bus_connection() {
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
inline VariantPtr call(GDBusConnection* connection, const std::string& dest, const char* path,
                       const char* iface, const char* method, GVariant* args,
                       std::string* error_text = nullptr) {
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

inline VariantPtr get_property(GDBusConnection* connection, const std::string& dest,
                               const char* name) {
  VariantPtr reply =
      call(connection, dest, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
           g_variant_new("(ss)", kItemInterface, name));
  if (!reply) return VariantPtr(nullptr, &g_variant_unref);
  GVariant* boxed = nullptr;
  g_variant_get(reply.get(), "(v)", &boxed);
  return VariantPtr(boxed, &g_variant_unref);
}

inline std::string string_of(const VariantPtr& value) {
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
    static const GDBusInterfaceVTable vtable = {
        &FakeWatcher::on_call, &FakeWatcher::on_get, nullptr, {}};
    object_ =
        g_dbus_connection_register_object(connection_, "/StatusNotifierWatcher",
                                          node_->interfaces[0], &vtable, this, nullptr, nullptr);
    owner_ = g_bus_own_name_on_connection(
        connection_, kWatcherName, flags,
        [](GDBusConnection*, const gchar*, gpointer self) {
          static_cast<FakeWatcher*>(self)->owned_ = true;
        },
        [](GDBusConnection*, const gchar*, gpointer self) {
          static_cast<FakeWatcher*>(self)->owned_ = false;
        },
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
  bool wait_owned() {
    return connection_ != nullptr && spin_until([this] { return owned_; });
  }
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
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                      const gchar* method, GVariant* args, GDBusMethodInvocation* invocation,
                      gpointer self) {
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
inline TestMenu build_menu(TrayService& tray) {
  TestMenu m;
  m.toggle_window = *tray.menu_item_new("toggle_window", "Pokaż okno");
  m.toggle_play = *tray.menu_item_new("toggle_play", "Odtwórz");
  m.refresh = *tray.menu_item_new("refresh", "Odśwież informacje");
  m.autostart =
      *tray.check_menu_item_new("autostart", "Uruchamiaj przy starcie systemu", true, true);
  m.website = *tray.menu_item_new("website", "Strona Radio Velkaroth");
  m.quit = *tray.menu_item_new("quit", "Zamknij");
  MenuEntry separator = *tray.menu_separator();
  m.menu = *tray.menu_new_with_items({{m.toggle_window},
                                      {m.toggle_play},
                                      separator,
                                      {m.refresh},
                                      {m.autostart},
                                      separator,
                                      {m.website},
                                      {m.quit}});
  return m;
}

class TraySni : public ::testing::Test {
 protected:
  void SetUp() override {
    mark_main_thread();
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (bus == nullptr || *bus == '\0') GTEST_SKIP() << "no session bus";
    if (!init_gtk_for_test()) GTEST_SKIP() << "no display";
    probe_ = new_bus_connection();
    ASSERT_NE(probe_, nullptr);
    if (name_has_owner(kWatcherName))
      GTEST_SKIP() << "a real StatusNotifierWatcher runs on this bus";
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
      if (on_icon_event_) on_icon_event_(e);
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
  std::function<void(const TrayEvent&)> on_icon_event_;  // runs after the event is recorded
  std::vector<std::string> menu_events_;
};

// One entry of a dbusmenu layout: its id and properties.
struct LayoutEntry {
  gint32 id = 0;
  std::string type, label, toggle_type;
  gint32 toggle_state = -2;
};

inline std::vector<LayoutEntry> read_layout(GDBusConnection* connection, const std::string& service,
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

inline std::string menu_path_of(GDBusConnection* connection, const std::string& service) {
  VariantPtr path = get_property(connection, service, "Menu");
  return path ? g_variant_get_string(path.get(), nullptr) : "";
}

}  // namespace rv::host::tray_test
