#include "core/tray_notice.h"

namespace rv {

std::optional<std::string> tray_host_notice(const TrayHosts& hosts) {
  // Without an X server no system tray can ever take the icon: only a panel can.
  if (!hosts.x11_display) {
    if (!hosts.session_bus) {
      return "radio-velkaroth-tray: no session bus and no X server: nothing on this desktop "
             "can show the tray icon";
    }
    if (!hosts.item_watcher) {
      return "radio-velkaroth-tray: no StatusNotifierWatcher on the session bus: the tray icon "
             "will appear when a panel that shows StatusNotifierItems starts";
    }
    return std::nullopt;
  }
  if (!hosts.session_bus) {
    if (hosts.xembed_manager) {
      return "radio-velkaroth-tray: no session bus: the tray icon goes to the display's system "
             "tray only, panels that show StatusNotifierItems will not see it";
    }
    return "radio-velkaroth-tray: no session bus and no system tray on the display: the tray "
           "icon will appear when a system tray starts on the display";
  }
  if (!hosts.item_watcher && !hosts.xembed_manager) {
    return "radio-velkaroth-tray: no notification area is running (no StatusNotifierWatcher on "
           "the session bus, no system tray on the display): the tray icon will appear when a "
           "tray starts";
  }
  return std::nullopt;
}

std::optional<std::string> display_notice(bool x11_display) {
  if (x11_display) return std::nullopt;
  return "radio-velkaroth-tray: no X server on this Wayland session: the desktop places the "
         "player and the toast, not next to the tray icon";
}

}  // namespace rv
