#include "host/tray/sni_menu.h"

#include <libdbusmenu-glib/menuitem.h>

#include "host/main_thread.h"

namespace rv::host::tray {

std::string dbusmenu_label(const std::string& text) {
  std::string label;
  label.reserve(text.size());
  for (char c : text) {
    label.push_back(c);
    if (c == '_') label.push_back('_');
  }
  return label;
}

SniMenu::SniMenu(const char* object_path, std::shared_ptr<ModelMenu> menu,
                 std::function<void(const std::string&)> on_chosen)
    : model_(std::move(menu)), on_chosen_(std::move(on_chosen)) {
  root_ = GObjectPtr<DbusmenuMenuitem>(dbusmenu_menuitem_new());
  for (const auto& node : model_->entries()) {
    if (node == nullptr) {
      DbusmenuMenuitem* separator = dbusmenu_menuitem_new();
      dbusmenu_menuitem_property_set(separator, DBUSMENU_MENUITEM_PROP_TYPE, "separator");
      dbusmenu_menuitem_child_append(root_.get(), separator);
      g_object_unref(separator);  // the root holds it now
      continue;
    }
    add_row(node);
  }
  server_ = GObjectPtr<DbusmenuServer>(dbusmenu_server_new(object_path));
  dbusmenu_server_set_root(server_.get(), root_.get());
}

SniMenu::~SniMenu() {
  for (auto& row : rows_) {
    row->node->remove_observer(this);
    row->activated.disconnect();
  }
  // The server goes first so that no request reaches a half-dismantled menu.
  server_.reset();
  rows_.clear();
  root_.reset();
}

void SniMenu::add_row(const std::shared_ptr<MenuNode>& node) {
  auto row = std::make_unique<Row>();
  row->node = node;
  row->owner = this;
  row->item = dbusmenu_menuitem_new();
  if (node->kind() == MenuNode::Kind::Check) {
    dbusmenu_menuitem_property_set(row->item, DBUSMENU_MENUITEM_PROP_TOGGLE_TYPE,
                                   DBUSMENU_MENUITEM_TOGGLE_CHECK);
  }
  dbusmenu_menuitem_property_set_bool(row->item, DBUSMENU_MENUITEM_PROP_ENABLED, node->enabled());
  show_state(*row);
  dbusmenu_menuitem_child_append(root_.get(), row->item);
  g_object_unref(row->item);  // the root holds it now
  row->activated = SignalConnection(
      row->item, g_signal_connect(row->item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED,
                                  G_CALLBACK(on_item_activated), row.get()));
  node->add_observer(this);
  rows_.push_back(std::move(row));
}

void SniMenu::show_state(const Row& row) {
  dbusmenu_menuitem_property_set(row.item, DBUSMENU_MENUITEM_PROP_LABEL,
                                 dbusmenu_label(row.node->text()).c_str());
  if (row.node->kind() != MenuNode::Kind::Check) return;
  dbusmenu_menuitem_property_set_int(row.item, DBUSMENU_MENUITEM_PROP_TOGGLE_STATE,
                                     row.node->checked()
                                         ? DBUSMENU_MENUITEM_TOGGLE_STATE_CHECKED
                                         : DBUSMENU_MENUITEM_TOGGLE_STATE_UNCHECKED);
}

void SniMenu::on_node_changed(const MenuNode& node) {
  for (const auto& row : rows_) {
    if (row->node.get() == &node) show_state(*row);
  }
}

void SniMenu::on_item_activated(DbusmenuMenuitem* /*item*/, guint /*timestamp*/, gpointer data) {
  assert_main_thread();
  const auto* row = static_cast<const Row*>(data);
  const std::string id = row->node->id();
  auto chosen = row->owner->on_chosen_;
  if (chosen) chosen(id);
}

}  // namespace rv::host::tray
