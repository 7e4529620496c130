#include "host/tray/gtk_menu_view.h"

#include "host/main_thread.h"

namespace rv::host::tray {

GtkMenuView::GtkMenuView(std::shared_ptr<ModelMenu> menu,
                         std::function<void(const std::string&)> on_chosen)
    : model_(std::move(menu)), on_chosen_(std::move(on_chosen)) {
  GtkWidget* widget = gtk_menu_new();
  g_object_ref_sink(widget);
  menu_ = GObjectPtr<GtkWidget>(widget);
  for (const auto& node : model_->entries()) {
    if (node == nullptr) {
      GtkWidget* separator = gtk_separator_menu_item_new();
      gtk_widget_show(separator);
      gtk_menu_shell_append(GTK_MENU_SHELL(widget), separator);
      continue;
    }
    add_row(node);
  }
}

GtkMenuView::~GtkMenuView() {
  for (auto& row : rows_) {
    row->node->remove_observer(this);
    row->activate.disconnect();
  }
  rows_.clear();
  gtk_widget_destroy(menu_.get());
}

void GtkMenuView::add_row(const std::shared_ptr<MenuNode>& node) {
  auto row = std::make_unique<Row>();
  row->node = node;
  row->widget = node->kind() == MenuNode::Kind::Check
                    ? gtk_check_menu_item_new_with_label(node->text().c_str())
                    : gtk_menu_item_new_with_label(node->text().c_str());
  gtk_widget_set_sensitive(row->widget, node->enabled());
  gtk_widget_show(row->widget);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu_.get()), row->widget);
  row->activate = SignalConnection(
      row->widget, g_signal_connect(row->widget, "activate", G_CALLBACK(on_activate), this));
  show_state(*row);
  node->add_observer(this);
  rows_.push_back(std::move(row));
}

void GtkMenuView::show_state(Row& row) {
  gtk_menu_item_set_label(GTK_MENU_ITEM(row.widget), row.node->text().c_str());
  if (row.node->kind() != MenuNode::Kind::Check) return;
  // Setting the mark activates the item again; that is not the user's choice.
  g_signal_handler_block(row.widget, row.activate.handler());
  gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(row.widget), row.node->checked());
  g_signal_handler_unblock(row.widget, row.activate.handler());
}

void GtkMenuView::on_node_changed(const MenuNode& node) {
  for (auto& row : rows_) {
    if (row->node.get() == &node) show_state(*row);
  }
}

void GtkMenuView::on_activate(GtkMenuItem* item, gpointer self) {
  assert_main_thread();
  auto* view = static_cast<GtkMenuView*>(self);
  for (auto& row : view->rows_) {
    if (row->widget != GTK_WIDGET(item)) continue;
    // GTK has already flipped the check mark; the program decides what it shows, through the
    // model, so put the model's state back until the program changes it.
    view->show_state(*row);
    const std::string id = row->node->id();
    auto chosen = view->on_chosen_;
    if (chosen) chosen(id);
    return;
  }
}

void GtkMenuView::popup(const GdkEvent* trigger) { gtk_menu_popup_at_pointer(menu(), trigger); }

}  // namespace rv::host::tray
