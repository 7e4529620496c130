#pragma once

#include <optional>
#include <string>

namespace rv {

// What the desktop offers the tray icon when the program starts.
struct TrayHosts {
  bool session_bus = false;     // a session bus could be reached
  bool item_watcher = false;    // a StatusNotifierWatcher owns its name on that bus
  bool xembed_manager = false;  // a system tray owns the display's tray selection
};

// The one line the program writes to standard error when the icon has nowhere to be shown yet
// or can reach one kind of notification area only; none when all is well.
std::optional<std::string> tray_host_notice(const TrayHosts& hosts);

}  // namespace rv
