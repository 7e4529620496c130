#include "core/popup.h"

#include "core/delayed_hides.h"
#include "core/placement.h"
#include "core/recovery.h"
#include "core/tooltip.h"

namespace rv {
namespace {

// The icon's tooltip, whether the icon draws it or the panel does from what the item serves, would
// stay over the popup a click just opened and cover its action row and footer: while the popup is
// up the icon shows none, and its text again once the popup hides.
void keep_tooltip_off_popup(App app, bool popup_shown) {
  if (const std::optional<std::string> tray = main_tray(app)) {
    (void)app.p().tray_set_tooltip_shown(*tray, !popup_shown);  // best effort, as the tooltip
  }
}

}  // namespace

void show_popup_window(App app) {
  hide_hover_window(app);
  hide_notification_window(app);
  Platform& p = app.p();
  if (p.find_window(MAIN_LABEL)) {
    position_near_tray(app, MAIN_LABEL, POPUP_WIDTH, POPUP_HEIGHT, POPUP_MARGIN);
    // Window and event failures are best effort: the popup stays as the platform left it.
    keep_tooltip_off_popup(app, true);
    (void)p.window_show(MAIN_LABEL);
    (void)p.window_set_focus(MAIN_LABEL);
    (void)emit_to_main(app, METADATA_REFRESH_EVENT);
  }
  refresh_menu_labels(app);
}

void hide_main_window(App app) {
  if (app.p().find_window(MAIN_LABEL)) (void)app.p().window_hide(MAIN_LABEL);
  keep_tooltip_off_popup(app, false);
  refresh_menu_labels(app);
}

bool is_main_visible(App app) {
  if (!app.p().find_window(MAIN_LABEL)) return false;
  const Result<bool> visible = app.p().window_is_visible(MAIN_LABEL);
  return visible.ok() && *visible;
}

void toggle_popup(App app) {
  if (is_main_visible(app)) {
    hide_main_window(app);
    return;
  }
  const std::optional<Instant> last = app.s().last_auto_hide.get();
  // A press on the icon takes the focus from the popup and auto-hides it just before the
  // release arrives; without the guard that release would show it again at once.
  if (last && app.p().instant_now() - *last < REOPEN_GUARD) return;
  show_popup_window(app);
}

Status emit_to_main(App app, const std::string& event) {
  // A page that is still loading hears it once it listens.
  if (keep_until_listening(app, event)) return {};
  return app.p().emit_to_label(MAIN_LABEL, event, nullptr);
}

void on_main_window_event(App app, const WindowEvent& event) {
  // A popup closed by the system takes the tooltip's pause with it.
  if (event.kind == WindowEvent::Kind::Destroyed) keep_tooltip_off_popup(app, false);
  if (event.kind != WindowEvent::Kind::Focused || event.focused) return;
  App clone = app;
  app.p().spawn_detached_thread([clone] { hide_main_if_unfocused(clone); });
}

namespace {

void hide_main_now_if_unfocused(App app) {
  Platform& p = app.p();
  if (!p.find_window(MAIN_LABEL)) return;
  const Result<bool> visible = p.window_is_visible(MAIN_LABEL);
  if (!visible.ok() || !*visible) return;
  const Result<bool> focused = p.window_is_focused(MAIN_LABEL);
  if (focused.ok() && *focused) return;  // a failed focus query counts as unfocused
  (void)p.window_hide(MAIN_LABEL);
  app.s().last_auto_hide.set(p.instant_now());
  keep_tooltip_off_popup(app, false);
  refresh_menu_labels(app);
}

}  // namespace

void hide_main_if_unfocused(App app) {
  app.p().sleep_for(AUTO_HIDE_DELAY);
  // The checks, the hide, the stored instant and the labels make one step of the main thread.
  // Carried out one by one, a tray click handled between the hide and the instant reopened the
  // popup the guard should keep shut, and a show and hide handled between this thread's
  // visibility reading and its label left the menu saying "Ukryj okno" over a hidden popup.
  app.p().run_on_main_thread([app] { hide_main_now_if_unfocused(app); });
}

}  // namespace rv
