#pragma once

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "host/tray/activation_tracker.h"
#include "host/tray/call_arrivals.h"
#include "host/tray/gobject_ptr.h"
#include "host/tray/gtk_menu_view.h"
#include "host/tray/sni_menu.h"
#include "host/tray/tray_backend.h"

namespace rv::host::tray {

// Whether a StatusNotifierWatcher owns its name on the bus (a tray host that shows items).
bool status_notifier_watcher_present(GDBusConnection* bus);

// The tray icon as an org.kde.StatusNotifierItem on the session bus, with its menu served over
// dbusmenu. The item registers with the StatusNotifierWatcher, and again each time the
// watcher's name gets a new owner (a restarted panel forgets every item). Main thread only.
class SniItem final : public TrayBackend {
 public:
  // bus: the session bus connection, which the menu server also uses.
  static Result<std::unique_ptr<SniItem>> create(GDBusConnection* bus, TrayConfig config,
                                                 TrayHandlers handlers);
  ~SniItem() override;
  SniItem(const SniItem&) = delete;
  SniItem& operator=(const SniItem&) = delete;

  TrayService::BackendKind kind() const override {
    return TrayService::BackendKind::StatusNotifierItem;
  }
  void set_tooltip(const std::string& text) override;
  // Hosts draw the item's tooltip themselves, over whatever lies under the pointer: while it is
  // not to be shown the item serves an empty one, and the text again after.
  void set_tooltip_shown(bool shown) override;
  // A StatusNotifierItem host never tells where it draws the icon.
  std::optional<TrayRect> icon_rect() override { return std::nullopt; }

  // Called on the main thread, from an idle callback of the item's own, when the watcher
  // refuses the item's first registration (or does not answer): no panel will show it. The
  // callback may destroy the item.
  void set_on_refused(std::function<void()> on_refused) { on_refused_ = std::move(on_refused); }
  // Called once on the main thread, when a watcher first answered the item's registration,
  // whether it took the item or not. Must not destroy the item.
  void set_on_answered(std::function<void()> on_answered) { on_answered_ = std::move(on_answered); }

 private:
  SniItem(GDBusConnection* bus, TrayConfig config, TrayHandlers handlers);
  Status export_item();
  void start_registration();
  void register_with_watcher();
  // arrived_us: when the call reached the process (see CallArrivals).
  void activate(int32_t x, int32_t y, int64_t arrived_us);
  void secondary_activate(int32_t x, int32_t y);
  void context_menu(int32_t x, int32_t y);
  void on_menu_chosen(const std::string& id);
  GVariant* property(const char* name) const;

  static void on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                             const gchar* method, GVariant* parameters,
                             GDBusMethodInvocation* invocation, gpointer self);
  static GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                   const gchar* name, GError** error, gpointer self);
  static void on_name_acquired(GDBusConnection*, const gchar* name, gpointer self);
  static void on_name_lost(GDBusConnection*, const gchar* name, gpointer self);
  static void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer self);
  static void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer self);
  static void on_registered(GObject* source, GAsyncResult* result, gpointer self);
  static gboolean on_refused_idle(gpointer self);

  GObjectPtr<GDBusConnection> bus_;
  CallArrivals activations_arrived_;
  TrayConfig config_;
  TrayHandlers handlers_;
  std::vector<uint8_t> argb_;
  std::string item_id_;
  std::string title_;
  std::string tooltip_;
  std::string wanted_name_;
  std::string service_name_;  // the name registered with the watcher, once known
  bool watcher_present_ = false;
  bool registered_ = false;  // some watcher has taken the item once
  std::function<void()> on_refused_;
  std::function<void()> on_answered_;
  guint refused_idle_ = 0;
  ActivationTracker activations_;
  std::unique_ptr<SniMenu> menu_;
  std::unique_ptr<GtkMenuView> popup_menu_;  // for hosts that ask the item to show its menu
  guint object_id_ = 0;
  guint name_owner_id_ = 0;
  guint watcher_watch_id_ = 0;
  GObjectPtr<GCancellable> cancellable_;
};

// The tooltip text split the way StatusNotifierItem hosts show it: the first line as the title,
// the rest as the description, whose markup hosts interpret and so gets escaped.
struct SniToolTip {
  std::string title;
  std::string description;
};
SniToolTip sni_tooltip(const std::string& text);

}  // namespace rv::host::tray
