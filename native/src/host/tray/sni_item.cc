#include "host/tray/sni_item.h"

#include <gtk/gtk.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <utility>

#include "core/click_point.h"
#include "host/main_thread.h"
#include "host/tray/pointer.h"
#include "host/tray/sni_dbus.h"
#include "host/tray/tray_picture.h"

namespace rv::host::tray {
namespace {

// Used when GTK cannot tell the desktop's double-click time.
constexpr int kFallbackDoubleClickMs = 400;
constexpr int kBusCallTimeoutMs = 5000;

GDBusInterfaceInfo* item_interface_info() {
  // Parsed once; it lives as long as the process, like the object it describes.
  static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(sni::kItemXml, nullptr);
  return node != nullptr ? g_dbus_node_info_lookup_interface(node, sni::kItemInterface) : nullptr;
}

int64_t double_click_ms() {
  GtkSettings* settings = gtk_settings_get_default();
  if (settings == nullptr) return kFallbackDoubleClickMs;
  gint ms = kFallbackDoubleClickMs;
  g_object_get(settings, "gtk-double-click-time", &ms, nullptr);
  return ms > 0 ? ms : kFallbackDoubleClickMs;
}

// Where the user clicked, from the host's point checked against the pointer and the screens.
// The rectangle is the 1 x 1 pixel at that point: a host never reports the icon's own
// rectangle.
TrayEvent event_at(int32_t x, int32_t y) {
  const PhysicalPoint point =
      click_point(PhysicalPoint{static_cast<double>(x), static_cast<double>(y)}, pointer_position(),
                  monitor_at);
  TrayEvent event;
  event.cursor = point;
  event.rect =
      TrayRect{PhysicalPosition{static_cast<int32_t>(point.x), static_cast<int32_t>(point.y)},
               PhysicalSize{1, 1}};
  return event;
}

GVariant* pixmaps(const std::vector<uint8_t>& argb, const std::optional<Image>& icon) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
  if (!argb.empty() && icon) {
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
    g_variant_builder_add(&builder, "(ii@ay)", static_cast<gint32>(icon->width),
                          static_cast<gint32>(icon->height), bytes);
  }
  return g_variant_builder_end(&builder);
}

GVariant* no_pixmaps() { return pixmaps({}, std::nullopt); }

std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

}  // namespace

bool status_notifier_watcher_present(GDBusConnection* bus) {
  GVariant* reply = g_dbus_connection_call_sync(
      bus, sni::kBusName, sni::kBusPath, sni::kBusInterface, "NameHasOwner",
      g_variant_new("(s)", sni::kWatcherName), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE,
      kBusCallTimeoutMs, nullptr, nullptr);
  if (reply == nullptr) return false;
  gboolean present = FALSE;
  g_variant_get(reply, "(b)", &present);
  g_variant_unref(reply);
  return present != FALSE;
}

SniToolTip sni_tooltip(const std::string& text) {
  const size_t end = text.find('\n');
  SniToolTip tip{text.substr(0, end), {}};
  if (end != std::string::npos) {
    gchar* escaped = g_markup_escape_text(text.c_str() + end + 1, -1);
    tip.description = escaped;
    g_free(escaped);
  }
  return tip;
}

SniItem::SniItem(GDBusConnection* bus, TrayConfig config, TrayHandlers handlers)
    : bus_(GObjectPtr<GDBusConnection>::ref(bus)),
      activations_arrived_(bus, sni::kItemPath, "Activate"),
      config_(std::move(config)),
      handlers_(std::move(handlers)),
      cancellable_(g_cancellable_new()) {
  if (config_.icon) argb_ = rgba_to_argb32_be(*config_.icon);
  const char* program = g_get_prgname();
  item_id_ = program != nullptr && *program != '\0' ? program : config_.id;
  title_ = first_line(config_.tooltip);
  tooltip_ = config_.tooltip;
  static std::atomic<unsigned> counter{0};
  wanted_name_ = std::string(sni::kItemNamePrefix) + "-" + std::to_string(getpid()) + "-" +
                 std::to_string(++counter);
}

Result<std::unique_ptr<SniItem>> SniItem::create(GDBusConnection* bus, TrayConfig config,
                                                 TrayHandlers handlers) {
  std::unique_ptr<SniItem> item(new SniItem(bus, std::move(config), std::move(handlers)));
  if (Status exported = item->export_item(); !exported) return exported.error();
  item->start_registration();
  return item;
}

Status SniItem::export_item() {
  GDBusInterfaceInfo* info = item_interface_info();
  if (info == nullptr) return Error{"the StatusNotifierItem interface description is invalid"};
  static const GDBusInterfaceVTable vtable = {
      &SniItem::on_method_call, &SniItem::on_get_property, nullptr, {}};
  GError* error = nullptr;
  object_id_ = g_dbus_connection_register_object(bus_.get(), sni::kItemPath, info, &vtable, this,
                                                 nullptr, &error);
  if (object_id_ == 0) {
    Error failure{std::string("cannot export the tray icon on the session bus: ") +
                  (error != nullptr ? error->message : "unknown error")};
    g_clear_error(&error);
    return failure;
  }
  if (config_.menu) {
    menu_ = std::make_unique<SniMenu>(sni::kMenuPath, config_.menu,
                                      [this](const std::string& id) { on_menu_chosen(id); });
  }
  return Status::success();
}

void SniItem::start_registration() {
  name_owner_id_ = g_bus_own_name_on_connection(
      bus_.get(), wanted_name_.c_str(), G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
      &SniItem::on_name_acquired, &SniItem::on_name_lost, this, nullptr);
  watcher_watch_id_ = g_bus_watch_name_on_connection(
      bus_.get(), sni::kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE, &SniItem::on_watcher_appeared,
      &SniItem::on_watcher_vanished, this, nullptr);
}

SniItem::~SniItem() {
  if (refused_idle_ != 0) g_source_remove(refused_idle_);
  g_cancellable_cancel(cancellable_.get());
  if (watcher_watch_id_ != 0) g_bus_unwatch_name(watcher_watch_id_);
  if (name_owner_id_ != 0) g_bus_unown_name(name_owner_id_);
  if (object_id_ != 0) g_dbus_connection_unregister_object(bus_.get(), object_id_);
  popup_menu_.reset();
  menu_.reset();
}

void SniItem::register_with_watcher() {
  if (!watcher_present_ || service_name_.empty()) return;
  g_dbus_connection_call(bus_.get(), sni::kWatcherName, sni::kWatcherPath, sni::kWatcherInterface,
                         sni::kRegisterMethod, g_variant_new("(s)", service_name_.c_str()), nullptr,
                         G_DBUS_CALL_FLAGS_NONE, kBusCallTimeoutMs, cancellable_.get(),
                         &SniItem::on_registered, this);
}

void SniItem::on_registered(GObject* source, GAsyncResult* result, gpointer self) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (reply != nullptr) g_variant_unref(reply);
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
    g_error_free(error);
    return;  // the item is gone: self must not be touched
  }
  assert_main_thread();
  auto* item = static_cast<SniItem*>(self);
  if (error == nullptr) {
    item->registered_ = true;
  } else if (!item->registered_ && item->on_refused_ && item->refused_idle_ == 0) {
    // Told from an idle callback: the owner may replace the item, which must not happen
    // inside a GDBus callback that still uses it. A later refusal, after some watcher took
    // the item, waits for the next watcher instead.
    item->refused_idle_ = g_idle_add(&SniItem::on_refused_idle, item);
  }
  g_clear_error(&error);
  if (auto answered = std::exchange(item->on_answered_, nullptr)) answered();
}

gboolean SniItem::on_refused_idle(gpointer self) {
  assert_main_thread();
  auto* item = static_cast<SniItem*>(self);
  item->refused_idle_ = 0;
  // A copy: the callback may destroy the item and with it the member.
  std::function<void()> refused = item->on_refused_;
  refused();
  return G_SOURCE_REMOVE;
}

void SniItem::on_name_acquired(GDBusConnection*, const gchar* name, gpointer self) {
  assert_main_thread();
  auto* item = static_cast<SniItem*>(self);
  item->service_name_ = name;
  item->register_with_watcher();
}

void SniItem::on_name_lost(GDBusConnection* bus, const gchar*, gpointer self) {
  assert_main_thread();
  // Without the well-known name the connection's unique name still reaches the object.
  auto* item = static_cast<SniItem*>(self);
  const char* unique = bus != nullptr ? g_dbus_connection_get_unique_name(bus) : nullptr;
  if (unique == nullptr || item->service_name_ == unique) return;
  item->service_name_ = unique;
  item->register_with_watcher();
}

void SniItem::on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer self) {
  assert_main_thread();
  auto* item = static_cast<SniItem*>(self);
  item->watcher_present_ = true;
  item->register_with_watcher();
}

void SniItem::on_watcher_vanished(GDBusConnection*, const gchar*, gpointer self) {
  assert_main_thread();
  static_cast<SniItem*>(self)->watcher_present_ = false;
}

void SniItem::set_tooltip(const std::string& text) {
  tooltip_ = text;
  g_dbus_connection_emit_signal(bus_.get(), nullptr, sni::kItemPath, sni::kItemInterface,
                                "NewToolTip", nullptr, nullptr);
}

void SniItem::set_tooltip_shown(bool shown) {
  if (config_.tooltip_shown == shown) return;
  config_.tooltip_shown = shown;
  g_dbus_connection_emit_signal(bus_.get(), nullptr, sni::kItemPath, sni::kItemInterface,
                                "NewToolTip", nullptr, nullptr);
}

void SniItem::activate(int32_t x, int32_t y, int64_t arrived_us) {
  TrayEvent event = event_at(x, y);
  event.kind = TrayEvent::Kind::Click;
  event.button = MouseButton::Left;
  event.state = ButtonState::Up;
  const bool completes_double = activations_.activate(arrived_us, double_click_ms());
  handlers_.icon_event(event);
  if (completes_double) {
    event.kind = TrayEvent::Kind::DoubleClick;
    handlers_.icon_event(event);
  }
}

void SniItem::secondary_activate(int32_t x, int32_t y) {
  TrayEvent event = event_at(x, y);
  event.kind = TrayEvent::Kind::Click;
  event.button = MouseButton::Middle;
  event.state = ButtonState::Up;
  handlers_.icon_event(event);
}

void SniItem::context_menu(int32_t x, int32_t y) {
  // Hosts that do not read dbusmenu ask the item to open its own menu.
  if (config_.menu && gdk_display_get_default() != nullptr) {
    if (!popup_menu_) {
      popup_menu_ = std::make_unique<GtkMenuView>(
          config_.menu, [this](const std::string& id) { on_menu_chosen(id); });
    }
    popup_menu_->popup(nullptr);
  }
  TrayEvent event = event_at(x, y);
  event.kind = TrayEvent::Kind::Click;
  event.button = MouseButton::Right;
  event.state = ButtonState::Up;
  handlers_.icon_event(event);
}

void SniItem::on_menu_chosen(const std::string& id) { handlers_.menu_event(id); }

void SniItem::on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                             const gchar* method, GVariant* parameters,
                             GDBusMethodInvocation* invocation, gpointer self) {
  assert_main_thread();
  auto* item = static_cast<SniItem*>(self);
  gint32 a = 0;
  gint32 b = 0;
  const bool with_point = g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ii)"));
  if (with_point) g_variant_get(parameters, "(ii)", &a, &b);
  // Read before answering: the answer frees the invocation.
  const int64_t arrived_us = std::strcmp(method, "Activate") == 0
                                 ? item->activations_arrived_.take(invocation)
                                 : g_get_monotonic_time();
  // Answer first: the handlers may take a while (showing a window) and the host waits.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  if (with_point && std::strcmp(method, "Activate") == 0) {
    item->activate(a, b, arrived_us);
  } else if (with_point && std::strcmp(method, "SecondaryActivate") == 0) {
    item->secondary_activate(a, b);
  } else if (with_point && std::strcmp(method, "ContextMenu") == 0) {
    item->context_menu(a, b);
  }
  // Scroll has no meaning for this icon.
}

GVariant* SniItem::on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                   const gchar* name, GError** error, gpointer self) {
  assert_main_thread();
  GVariant* value = static_cast<const SniItem*>(self)->property(name);
  if (value == nullptr) {
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
  }
  return value;
}

GVariant* SniItem::property(const char* name) const {
  const std::string_view n(name);
  if (n == "Category") return g_variant_new_string(sni::kCategory);
  if (n == "Id") return g_variant_new_string(item_id_.c_str());
  if (n == "Title") return g_variant_new_string(title_.c_str());
  if (n == "Status") return g_variant_new_string(sni::kStatus);
  if (n == "WindowId") return g_variant_new_int32(0);
  if (n == "IconPixmap") return pixmaps(argb_, config_.icon);
  if (n == "OverlayIconPixmap" || n == "AttentionIconPixmap") return no_pixmaps();
  if (n == "IconName" || n == "IconThemePath" || n == "OverlayIconName" ||
      n == "AttentionIconName" || n == "AttentionMovieName") {
    return g_variant_new_string("");
  }
  if (n == "ToolTip") {
    const SniToolTip tip = config_.tooltip_shown ? sni_tooltip(tooltip_) : SniToolTip{};
    return g_variant_new("(s@a(iiay)ss)", "", no_pixmaps(), tip.title.c_str(),
                         tip.description.c_str());
  }
  if (n == "ItemIsMenu") return g_variant_new_boolean(config_.menu_on_left_click);
  if (n == "Menu") return g_variant_new_object_path(menu_ ? sni::kMenuPath : "/");
  return nullptr;
}

}  // namespace rv::host::tray
