#include "core/setup.h"

#include <vector>

#include "core/commands.h"
#include "core/delayed_hides.h"
#include "core/placement.h"
#include "core/popup.h"
#include "core/tooltip.h"
#include "core/tray_events.h"
#include "core/tray_icon_png.h"

namespace rv {
namespace {

using ItemResult = Result<std::shared_ptr<MenuItem>>;

// The menu entries, created in the order the set-up requires; the first error ends it.
struct MenuParts {
  std::shared_ptr<MenuItem> toggle_window, toggle_play, refresh, autostart, website, quit;
  MenuEntry separator_after_play, separator_after_autostart;

  std::vector<MenuEntry> in_menu_order() const {
    return {{toggle_window}, {toggle_play}, separator_after_play,
            {refresh},       {autostart},   separator_after_autostart,
            {website},       {quit}};
  }
};

Result<MenuParts> create_menu_parts(App app) {
  Platform& p = app.p();
  MenuParts parts;
  const struct {
    std::shared_ptr<MenuItem>* slot;
    const char* id;
    const char* text;
  } first[] = {{&parts.toggle_window, "toggle_window", "Pokaż okno"},
               {&parts.toggle_play, "toggle_play", "Odtwórz"},
               {&parts.refresh, "refresh", "Odśwież informacje"}};
  for (const auto& item : first) {
    ItemResult made = p.menu_item_new(item.id, item.text);
    if (!made.ok()) return made.error();
    *item.slot = *made;
  }
  const Result<bool> enabled = p.autolaunch_is_enabled();  // unreadable: start unchecked
  ItemResult autostart = p.check_menu_item_new("autostart", "Uruchamiaj przy starcie systemu", true,
                                               enabled.ok() && *enabled);
  if (!autostart.ok()) return autostart.error();
  parts.autostart = *autostart;
  ItemResult website = p.menu_item_new("website", "Strona Radio Velkaroth");
  if (!website.ok()) return website.error();
  parts.website = *website;
  ItemResult quit = p.menu_item_new("quit", "Zamknij");
  if (!quit.ok()) return quit.error();
  parts.quit = *quit;
  for (MenuEntry* separator : {&parts.separator_after_play, &parts.separator_after_autostart}) {
    Result<MenuEntry> made = p.menu_separator();
    if (!made.ok()) return made.error();
    *separator = *made;
  }
  return parts;
}

Status build_tray(App app, std::shared_ptr<Menu> menu, Image icon) {
  TraySpec spec;
  spec.id = MAIN_TRAY_ID;
  spec.icon = std::move(icon);
  spec.tooltip = STATION_NAME;
  spec.menu = std::move(menu);
  spec.menu_on_left_click = false;
  spec.on_menu_event = [app](const MenuEvent& event) { on_tray_menu_event(app, event); };
  spec.on_icon_event = [app](const TrayEvent& event) { on_tray_icon_event(app, event); };
  return app.p().tray_build(std::move(spec));
}

}  // namespace

Status create_app_window(App app, const std::string& label, const std::string& page, double width,
                         double height, bool focus) {
  return app.p().create_app_window(WindowSpec{label, page, width, height, focus});
}

Status setup_app(App app) {
  if (Status made =
          create_app_window(app, MAIN_LABEL, "index.html", POPUP_WIDTH, POPUP_HEIGHT, true);
      !made.ok()) {
    return made;
  }
  // Without the listener the popup never hides by itself; the program still works.
  (void)app.p().window_add_listener(
      MAIN_LABEL, [app](const WindowEvent& event) { on_main_window_event(app, event); });
  if (Status made = create_app_window(app, NOTIFICATION_LABEL, "notification.html", TOAST_WIDTH,
                                      TOAST_HEIGHT, false);
      !made.ok()) {
    return made;
  }
  Result<MenuParts> parts = create_menu_parts(app);
  if (!parts.ok()) return parts.error();
  Result<std::shared_ptr<Menu>> menu = app.p().menu_new_with_items(parts->in_menu_order());
  if (!menu.ok()) return menu.error();
  const std::span<const uint8_t> png = tray_icon_png();
  Result<Image> icon = app.p().image_from_png(std::vector<uint8_t>(png.begin(), png.end()));
  if (!icon.ok()) return icon.error();
  if (Status built = build_tray(app, *menu, std::move(*icon)); !built.ok()) return built;
  app.s().tray_menu_items.set(
      TrayMenuItems{parts->toggle_window, parts->toggle_play, parts->autostart});
  update_tray_tooltip(app);
  return Status::success();
}

}  // namespace rv
