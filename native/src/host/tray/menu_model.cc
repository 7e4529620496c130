#include "host/tray/menu_model.h"

#include <glib.h>

#include <algorithm>

#include "host/main_thread.h"
#include "host/trace.h"

namespace rv::host::tray {

std::string make_valid_utf8(const std::string& text) {
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return text;
  gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  std::string out(valid);
  g_free(valid);
  return out;
}

MenuNode::MenuNode(std::string id, Kind kind, std::string text, bool enabled, bool checked)
    : id_(std::move(id)),
      kind_(kind),
      text_(make_valid_utf8(text)),
      enabled_(enabled),
      checked_(kind == Kind::Check && checked) {}

void MenuNode::set_text(std::string text) {
  text_ = make_valid_utf8(text);
  notify();
}

Status MenuNode::set_checked(bool checked) {
  if (kind_ != Kind::Check) return Error{"menu item \"" + id_ + "\" has no check mark"};
  checked_ = checked;
  notify();
  return Status::success();
}

void MenuNode::add_observer(MenuNodeObserver* observer) { observers_.push_back(observer); }

void MenuNode::remove_observer(MenuNodeObserver* observer) { std::erase(observers_, observer); }

void MenuNode::notify() {
  // An observer may remove itself while it is told: walk a copy.
  const std::vector<MenuNodeObserver*> observers = observers_;
  for (MenuNodeObserver* observer : observers) {
    if (std::find(observers_.begin(), observers_.end(), observer) != observers_.end()) {
      observer->on_node_changed(*this);
    }
  }
}

Status ModelMenuItem::set_text(const std::string& text) {
  const char* asker = this_thread_name();
  return run_on_main([this, &text, asker]() -> Status {
    trace("menu label " + node_->id() + ": " + text, asker);
    node_->set_text(text);
    return Status::success();
  });
}

Status ModelMenuItem::set_checked(bool checked) {
  return run_on_main([this, checked] { return node_->set_checked(checked); });
}

Result<std::shared_ptr<Menu>> build_model_menu(const std::vector<MenuEntry>& entries) {
  std::vector<std::shared_ptr<MenuNode>> nodes;
  nodes.reserve(entries.size());
  for (const MenuEntry& entry : entries) {
    if (entry.is_separator()) {
      nodes.push_back(nullptr);
      continue;
    }
    auto* item = dynamic_cast<ModelMenuItem*>(entry.item.get());
    if (item == nullptr) {
      return Error{"menu item \"" + entry.item->id() + "\" was not made by the tray service"};
    }
    nodes.push_back(item->node());
  }
  return std::shared_ptr<Menu>(std::make_shared<ModelMenu>(std::move(nodes)));
}

}  // namespace rv::host::tray
