#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/tray/gobject_ptr.h"
#include "host/tray/menu_model.h"

namespace rv::host::tray {

// A GtkMenu that shows a menu model and follows its changes; a chosen entry is reported by id.
// Main thread only.
class GtkMenuView final : public MenuNodeObserver {
 public:
  GtkMenuView(std::shared_ptr<ModelMenu> menu, std::function<void(const std::string&)> on_chosen);
  ~GtkMenuView();
  GtkMenuView(const GtkMenuView&) = delete;
  GtkMenuView& operator=(const GtkMenuView&) = delete;

  // Opens the menu at the pointer; trigger is the button event that asked for it, if any.
  void popup(const GdkEvent* trigger);
  GtkMenu* menu() const { return GTK_MENU(menu_.get()); }

  void on_node_changed(const MenuNode& node) override;

 private:
  struct Row {
    std::shared_ptr<MenuNode> node;
    GtkWidget* widget = nullptr;  // owned by the menu
    SignalConnection activate;
  };

  void add_row(const std::shared_ptr<MenuNode>& node);
  void show_state(Row& row);
  static void on_activate(GtkMenuItem* item, gpointer self);

  std::shared_ptr<ModelMenu> model_;
  std::function<void(const std::string&)> on_chosen_;
  GObjectPtr<GtkWidget> menu_;
  std::vector<std::unique_ptr<Row>> rows_;
};

}  // namespace rv::host::tray
