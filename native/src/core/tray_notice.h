#pragma once

#include <optional>
#include <string>

namespace rv {

// What the desktop offers the tray icon when the program starts.
struct TrayHosts {
  bool session_bus = false;     // a session bus could be reached
  bool item_watcher = false;    // a StatusNotifierWatcher owns its name on that bus
  bool xembed_manager = false;  // a system tray owns the display's tray selection
  bool x11_display = true;      // the display is an X server (a system tray can exist at all)
};

// The one line the program writes to standard error when the icon has nowhere to be shown yet
// or can reach one kind of notification area only; none when all is well.
std::optional<std::string> tray_host_notice(const TrayHosts& hosts);

// The one line written when the display is not an X server (a Wayland session without an X
// server for X programs): only X11 lets the program place its windows.
std::optional<std::string> display_notice(bool x11_display);

}  // namespace rv
