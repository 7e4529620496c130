#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/geometry.h"
#include "core/platform.h"
#include "core/result.h"

namespace rv::host {

class TrayBackend;
struct TrayRecord;

// The tray icon and its menu. Menu items live in a model of their own, created before any icon
// exists; the icon is shown through a StatusNotifierItem when a StatusNotifierWatcher is on the
// session bus, and through an XEmbed status icon otherwise. Every method may be called from any
// thread: the work is done on the main thread and a caller elsewhere waits for it. Icon and menu
// events reach the TraySpec handlers on the main thread.
class TrayService {
 public:
  TrayService();
  ~TrayService();
  TrayService(const TrayService&) = delete;
  TrayService& operator=(const TrayService&) = delete;

  Result<std::shared_ptr<MenuItem>> menu_item_new(const std::string& id, const std::string& text);
  Result<std::shared_ptr<MenuItem>> check_menu_item_new(const std::string& id,
                                                        const std::string& text, bool enabled,
                                                        bool checked);
  Result<MenuEntry> menu_separator();
  Result<std::shared_ptr<Menu>> menu_new_with_items(const std::vector<MenuEntry>& entries);
  Status tray_build(TraySpec spec);
  bool find_tray(const std::string& id);
  Status tray_set_tooltip(const std::string& id, const std::string& text);
  Status tray_set_tooltip_shown(const std::string& id, bool shown);
  Result<std::optional<TrayRect>> tray_icon_rect(const std::string& id);

  // Whether a tray icon was built.
  bool has_tray();
  // Called once on the main thread when the icon has been handed to the notification area: a
  // StatusNotifierWatcher answered its registration, or the XEmbed status icon stands in.
  std::function<void()> on_shown;

  // Sends what is queued on the session bus (answers to the tray host among it); the process is
  // about to end without unwinding.
  void flush_session_bus();

  // Which backend shows the icon with this id (for diagnostics and tests); none when no such icon.
  enum class BackendKind { StatusNotifierItem, XEmbed };
  std::optional<BackendKind> backend_kind(const std::string& id);

 private:
  void shown();

  // Main thread only.
  std::unique_ptr<TrayRecord> tray_;
};

}  // namespace rv::host
