#include "host/tray/tray_service.h"

#include <gio/gio.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <utility>

#include "core/tray_notice.h"
#include "host/main_thread.h"
#include "host/trace.h"
#include "host/tray/menu_model.h"
#include "host/tray/sni_dbus.h"
#include "host/tray/sni_item.h"
#include "host/tray/tray_backend.h"
#include "host/tray/xembed_icon.h"

namespace rv::host {

// The icon, what it was built from, and the watch on the StatusNotifierWatcher's name that lets
// it move to a panel that starts later. Main thread only.
struct TrayRecord {
  TrayRecord(std::string id_, tray::TrayConfig config_, tray::TrayHandlers handlers_)
      : id(std::move(id_)), config(std::move(config_)), handlers(std::move(handlers_)) {}
  ~TrayRecord() {
    if (watcher_watch != 0) g_bus_unwatch_name(watcher_watch);
    backend.reset();
  }
  TrayRecord(const TrayRecord&) = delete;
  TrayRecord& operator=(const TrayRecord&) = delete;

  std::string id;
  tray::TrayConfig config;
  tray::TrayHandlers handlers;
  std::unique_ptr<TrayBackend> backend;
  tray::GObjectPtr<GDBusConnection> bus;
  guint watcher_watch = 0;
  // The watch reports the watcher that was there at the start too; that one already had its
  // item, and one that refused it is not asked again.
  bool skip_next_appearance = false;
};

namespace {

using tray::MenuNode;

// The session bus, when there is one to reach. GIO would otherwise start dbus-launch to make a
// bus nobody else uses, and that helper outlives the program.
tray::GObjectPtr<GDBusConnection> session_bus() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR");
  std::error_code ignored;
  const bool reachable =
      (address != nullptr && *address != '\0') ||
      (runtime_dir != nullptr && *runtime_dir != '\0' &&
       std::filesystem::is_socket(std::filesystem::path(runtime_dir) / "bus", ignored));
  if (!reachable) return {};
  return tray::GObjectPtr<GDBusConnection>(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
}

// A watcher that refuses the item leaves it unseen; the XEmbed notification area may still
// show the icon. Without a display the item stays and waits for the next watcher.
void fall_back_to_status_icon(TrayRecord& record) {
  if (!tray::x11_display()) return;  // no system tray without an X server: the item waits
  auto icon = tray::XEmbedIcon::create(record.config, record.handlers);
  if (icon) record.backend = std::move(*icon);
}

Result<std::unique_ptr<TrayBackend>> make_item(TrayRecord& record) {
  auto item = tray::SniItem::create(record.bus.get(), record.config, record.handlers);
  if (!item) return item.error();
  // The record owns the item, so it outlives the callback.
  (*item)->set_on_refused([&record] { fall_back_to_status_icon(record); });
  return std::unique_ptr<TrayBackend>(std::move(*item));
}

Result<std::unique_ptr<TrayBackend>> make_backend(TrayRecord& record, bool watcher_present) {
  // Without an X server there is no system tray to go to (GTK's status icon only complains
  // there): the item waits for a panel's watcher.
  if (record.bus && (watcher_present || !tray::x11_display())) {
    auto item = make_item(record);
    if (item) return item;
    // An item that cannot be exported still has the XEmbed notification area to go to.
  }
  auto icon = tray::XEmbedIcon::create(record.config, record.handlers);
  if (!icon) return icon.error();
  return std::unique_ptr<TrayBackend>(std::move(*icon));
}

// A panel that starts after the program (one started after the session's autostart programs, or
// restarted before it ever showed the item) gets the item as soon as its watcher is on the bus;
// the status icon that stood in for it goes, so that a desktop with both shows one icon.
void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
  assert_main_thread();
  auto* record = static_cast<TrayRecord*>(data);
  if (std::exchange(record->skip_next_appearance, false)) return;
  if (record->backend && record->backend->kind() == TrayService::BackendKind::StatusNotifierItem) {
    return;  // the item registers again by itself
  }
  auto item = make_item(*record);
  if (item) record->backend = std::move(*item);
}

void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer data) {
  assert_main_thread();
  // The item stays and waits for the next watcher (it registers again by itself).
  static_cast<TrayRecord*>(data)->skip_next_appearance = false;
}

void watch_for_watcher(TrayRecord& record) {
  if (!record.bus) return;
  record.watcher_watch = g_bus_watch_name_on_connection(
      record.bus.get(), tray::sni::kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
      &on_watcher_appeared, &on_watcher_vanished, &record, nullptr);
}

Result<std::shared_ptr<MenuItem>> new_item(const std::string& id, MenuNode::Kind kind,
                                           const std::string& text, bool enabled, bool checked) {
  if (id.empty()) return Error{"a menu item needs an id"};
  return run_on_main([&]() -> Result<std::shared_ptr<MenuItem>> {
    auto node = std::make_shared<MenuNode>(id, kind, text, enabled, checked);
    return std::shared_ptr<MenuItem>(std::make_shared<tray::ModelMenuItem>(std::move(node)));
  });
}

Error no_tray(const std::string& id) { return Error{"no tray icon \"" + id + "\""}; }

}  // namespace

TrayService::TrayService() = default;

TrayService::~TrayService() {
  // GTK and D-Bus objects go on the main thread, like everything they did.
  if (tray_ != nullptr) run_on_main([this] { tray_.reset(); });
}

Result<std::shared_ptr<MenuItem>> TrayService::menu_item_new(const std::string& id,
                                                             const std::string& text) {
  return new_item(id, MenuNode::Kind::Item, text, true, false);
}

Result<std::shared_ptr<MenuItem>> TrayService::check_menu_item_new(const std::string& id,
                                                                   const std::string& text,
                                                                   bool enabled, bool checked) {
  return new_item(id, MenuNode::Kind::Check, text, enabled, checked);
}

Result<MenuEntry> TrayService::menu_separator() { return MenuEntry{}; }

Result<std::shared_ptr<Menu>> TrayService::menu_new_with_items(
    const std::vector<MenuEntry>& entries) {
  return run_on_main([&] { return tray::build_model_menu(entries); });
}

Status TrayService::tray_build(TraySpec spec) {
  return run_on_main([this, &spec]() -> Status {
    if (tray_) return Error{"a tray icon is already built (\"" + tray_->id + "\")"};
    tray::TrayConfig config{spec.id, std::move(spec.icon), tray::make_valid_utf8(spec.tooltip),
                            nullptr, spec.menu_on_left_click};
    if (spec.menu) {
      config.menu = std::dynamic_pointer_cast<tray::ModelMenu>(spec.menu);
      if (!config.menu) return Error{"the tray menu was not made by the tray service"};
    }
    auto record = std::make_unique<TrayRecord>(
        spec.id, std::move(config),
        tray::TrayHandlers(spec.id, std::move(spec.on_icon_event), std::move(spec.on_menu_event)));
    record->bus = session_bus();
    TrayHosts hosts;
    hosts.session_bus = static_cast<bool>(record->bus);
    hosts.item_watcher =
        hosts.session_bus && tray::status_notifier_watcher_present(record->bus.get());
    hosts.xembed_manager = tray::system_tray_present();
    hosts.x11_display = tray::x11_display();
    auto backend = make_backend(*record, hosts.item_watcher);
    if (!backend) return backend.error();
    record->backend = std::move(*backend);
    record->skip_next_appearance = hosts.item_watcher;
    watch_for_watcher(*record);
    tray_ = std::move(record);
    if (auto* item = dynamic_cast<tray::SniItem*>(tray_->backend.get())) {
      item->set_on_answered([this] { shown(); });
    } else {
      shown();
    }
    // The program runs on without a place for its icon; the user learns why nothing shows.
    if (auto notice = tray_host_notice(hosts)) std::fprintf(stderr, "%s\n", notice->c_str());
    return Status::success();
  });
}

void TrayService::shown() {
  trace("tray icon: handed to the notification area");
  if (auto callback = std::exchange(on_shown, nullptr)) callback();
}

bool TrayService::has_tray() {
  return run_on_main([&] { return tray_ != nullptr; });
}

bool TrayService::find_tray(const std::string& id) {
  return run_on_main([&] { return tray_ != nullptr && tray_->id == id; });
}

Status TrayService::tray_set_tooltip(const std::string& id, const std::string& text) {
  return run_on_main([&]() -> Status {
    if (tray_ == nullptr || tray_->id != id) return no_tray(id);
    std::string tooltip = tray::make_valid_utf8(text);
    // Every poll sets the tooltip, mostly to the text it already shows; each change makes the
    // notification area read the item again.
    if (tooltip == tray_->config.tooltip) return Status::success();
    // Kept for a backend that may take over later.
    tray_->config.tooltip = std::move(tooltip);
    tray_->backend->set_tooltip(tray_->config.tooltip);
    return Status::success();
  });
}

Status TrayService::tray_set_tooltip_shown(const std::string& id, bool shown) {
  return run_on_main([&]() -> Status {
    if (tray_ == nullptr || tray_->id != id) return no_tray(id);
    tray_->config.tooltip_shown = shown;
    tray_->backend->set_tooltip_shown(shown);
    return Status::success();
  });
}

Result<std::optional<TrayRect>> TrayService::tray_icon_rect(const std::string& id) {
  return run_on_main([&]() -> Result<std::optional<TrayRect>> {
    if (tray_ == nullptr || tray_->id != id) return no_tray(id);
    return tray_->backend->icon_rect();
  });
}

std::optional<TrayService::BackendKind> TrayService::backend_kind(const std::string& id) {
  return run_on_main([&]() -> std::optional<BackendKind> {
    if (tray_ == nullptr || tray_->id != id) return std::nullopt;
    return tray_->backend->kind();
  });
}

void TrayService::flush_session_bus() {
  run_on_main([] {
    if (auto bus = session_bus()) g_dbus_connection_flush_sync(bus.get(), nullptr, nullptr);
  });
}

}  // namespace rv::host
