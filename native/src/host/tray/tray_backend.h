#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/geometry.h"
#include "core/platform.h"
#include "host/trace.h"
#include "host/tray/menu_model.h"
#include "host/tray/tray_service.h"

namespace rv::host {

// One way of showing the tray icon. Main thread only.
class TrayBackend {
 public:
  virtual ~TrayBackend() = default;
  virtual TrayService::BackendKind kind() const = 0;
  virtual void set_tooltip(const std::string& text) = 0;
  // Hosts that draw the tooltip themselves (StatusNotifierItem) decide when to show it.
  virtual void set_tooltip_shown(bool) {}
  // The rectangle the tray host reports for the icon, physical pixels; none when it reports none.
  virtual std::optional<TrayRect> icon_rect() = 0;
};

}  // namespace rv::host

namespace rv::host::tray {

// What a backend needs of the tray it shows.
struct TrayConfig {
  std::string id;
  std::optional<Image> icon;
  std::string tooltip;
  std::shared_ptr<ModelMenu> menu;  // none: the icon has no menu
  bool menu_on_left_click = false;
  bool tooltip_shown = true;  // false while the popup is up
};

// Where a backend sends what the user did; called on the main thread.
class TrayHandlers {
 public:
  TrayHandlers(std::string id, std::function<void(const TrayEvent&)> on_icon_event,
               std::function<void(const MenuEvent&)> on_menu_event)
      : id_(std::move(id)),
        on_icon_event_(std::move(on_icon_event)),
        on_menu_event_(std::move(on_menu_event)) {}

  void icon_event(TrayEvent event) const {
    event.id = id_;
    trace(describe(event));
    // A copy, so that a handler replacing the tray does not destroy the function it runs in.
    auto handler = on_icon_event_;
    if (handler) handler(event);
  }
  void menu_event(const std::string& item_id) const {
    trace("menu entry " + item_id);
    auto handler = on_menu_event_;
    if (handler) handler(MenuEvent{item_id});
  }

 private:
  std::string id_;
  std::function<void(const TrayEvent&)> on_icon_event_;
  std::function<void(const MenuEvent&)> on_menu_event_;
};

}  // namespace rv::host::tray
