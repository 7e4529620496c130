#pragma once

#include "core/platform.h"

namespace rv {

void on_tray_icon_event(App app, const TrayEvent& event);
void on_tray_menu_event(App app, const MenuEvent& event);
void handle_tray_event(App app, const TrayEvent& event);
void handle_menu_event(App app, const MenuEvent& event);
// Sends player:toggle to the popup page and shows the popup when it is hidden.
void toggle_playback(App app);
// The "autostart" menu entry: flips the registration, then shows it as read back.
void toggle_autostart(App app);

}  // namespace rv
