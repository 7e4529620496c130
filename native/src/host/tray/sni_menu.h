#pragma once

#include <libdbusmenu-glib/server.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/tray/gobject_ptr.h"
#include "host/tray/menu_model.h"

namespace rv::host::tray {

// The menu model served over com.canonical.dbusmenu on the session bus at one object path; the
// tray host draws the menu from it. Follows the model's changes; a chosen entry is reported by
// id. Main thread only.
class SniMenu final : public MenuNodeObserver {
 public:
  SniMenu(const char* object_path, std::shared_ptr<ModelMenu> menu,
          std::function<void(const std::string&)> on_chosen);
  ~SniMenu();
  SniMenu(const SniMenu&) = delete;
  SniMenu& operator=(const SniMenu&) = delete;

  void on_node_changed(const MenuNode& node) override;

 private:
  struct Row {
    std::shared_ptr<MenuNode> node;
    DbusmenuMenuitem* item = nullptr;  // owned by the root item
    SignalConnection activated;
    SniMenu* owner = nullptr;
  };

  void add_row(const std::shared_ptr<MenuNode>& node);
  static void show_state(const Row& row);
  static void on_item_activated(DbusmenuMenuitem* item, guint timestamp, gpointer row);

  std::shared_ptr<ModelMenu> model_;
  std::function<void(const std::string&)> on_chosen_;
  GObjectPtr<DbusmenuMenuitem> root_;
  std::vector<std::unique_ptr<Row>> rows_;
  GObjectPtr<DbusmenuServer> server_;
};

// A label as dbusmenu shows it literally: an underscore there marks an access key, two stand
// for one underscore.
std::string dbusmenu_label(const std::string& text);

}  // namespace rv::host::tray
