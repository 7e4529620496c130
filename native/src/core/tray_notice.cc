#include "core/tray_notice.h"

namespace rv {

std::optional<std::string> tray_host_notice(const TrayHosts& hosts) {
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

}  // namespace rv
