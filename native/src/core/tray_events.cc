#include "core/tray_events.h"

#include "core/delayed_hides.h"
#include "core/popup.h"
#include "core/recovery.h"
#include "core/web_search.h"

namespace rv {
namespace {

void store_rect(App app, const TrayRect& rect) { app.s().tray_rect.set(rect); }

}  // namespace

void on_tray_icon_event(App app, const TrayEvent& event) { handle_tray_event(app, event); }

void on_tray_menu_event(App app, const MenuEvent& event) { handle_menu_event(app, event); }

void handle_tray_event(App app, const TrayEvent& event) {
  switch (event.kind) {
    case TrayEvent::Kind::Click:
      // The action comes with the release: a press alone does nothing.
      if (event.button != MouseButton::Left || event.state != ButtonState::Up) return;
      store_rect(app, event.rect);
      toggle_popup(app);
      return;
    case TrayEvent::Kind::DoubleClick:
      if (event.button != MouseButton::Left) return;
      store_rect(app, event.rect);
      toggle_playback(app);
      return;
    case TrayEvent::Kind::Enter:
    case TrayEvent::Kind::Move:
      store_rect(app, event.rect);
      return;
    case TrayEvent::Kind::Leave:
      // The rectangle stays: the next placement still uses the last one seen.
      start_hover_hide(app);
      return;
  }
}

void toggle_playback(App app) {
  (void)emit_to_main(app, PLAYER_TOGGLE_EVENT);
  if (!is_main_visible(app)) show_popup_window(app);
}

void toggle_autostart(App app) {
  Platform& p = app.p();
  const Result<bool> enabled = p.autolaunch_is_enabled();
  // An unreadable registration is treated as absent: registering is the safer guess.
  if (enabled.ok() && *enabled) {
    (void)p.autolaunch_disable();
  } else {
    (void)p.autolaunch_enable();
  }
  const std::optional<TrayMenuItems> items = app.s().tray_menu_items.get();
  if (!items || !items->autostart) return;
  const Result<bool> now = p.autolaunch_is_enabled();
  (void)items->autostart->set_checked(now.ok() && *now);
}

void handle_menu_event(App app, const MenuEvent& event) {
  const std::string& id = event.id;
  if (id == "quit") {
    app.p().app_exit(0);
  } else if (id == "autostart") {
    toggle_autostart(app);
  } else if (id == "refresh") {
    (void)emit_to_main(app, METADATA_REFRESH_EVENT);
  } else if (id == "website") {
    (void)app.p().open_url(station_home_url());  // nothing to tell the user if it fails
  } else if (id == "toggle_play") {
    toggle_playback(app);
  } else if (id == "toggle_window") {
    toggle_popup(app);
  }
}

}  // namespace rv
