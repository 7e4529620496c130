#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/platform.h"
#include "core/result.h"

namespace rv::host::tray {

class MenuNode;

// Told when an entry's text or check mark changes, so a rendered menu follows the model.
class MenuNodeObserver {
 public:
  virtual void on_node_changed(const MenuNode& node) = 0;

 protected:
  ~MenuNodeObserver() = default;
};

// One menu entry, independent of how a tray backend shows it. Items are made before any tray
// exists and one item may appear in a menu that two backends render, so the model holds the
// truth and the renderings observe it. Everything but id() is main-thread only.
class MenuNode {
 public:
  enum class Kind { Item, Check };

  MenuNode(std::string id, Kind kind, std::string text, bool enabled, bool checked);
  MenuNode(const MenuNode&) = delete;
  MenuNode& operator=(const MenuNode&) = delete;

  const std::string& id() const { return id_; }
  Kind kind() const { return kind_; }
  const std::string& text() const { return text_; }
  bool enabled() const { return enabled_; }
  bool checked() const { return checked_; }

  void set_text(std::string text);
  Status set_checked(bool checked);

  void add_observer(MenuNodeObserver* observer);
  void remove_observer(MenuNodeObserver* observer);

 private:
  void notify();

  const std::string id_;
  const Kind kind_;
  std::string text_;
  bool enabled_;
  bool checked_;
  std::vector<MenuNodeObserver*> observers_;
};

// The MenuItem handle the program holds: changes are carried to the main thread.
class ModelMenuItem final : public MenuItem {
 public:
  explicit ModelMenuItem(std::shared_ptr<MenuNode> node) : node_(std::move(node)) {}
  std::string id() const override { return node_->id(); }
  Status set_text(const std::string& text) override;
  Status set_checked(bool checked) override;
  const std::shared_ptr<MenuNode>& node() const { return node_; }

 private:
  std::shared_ptr<MenuNode> node_;
};

// A built menu: entries in order, a null node standing for a separator.
class ModelMenu final : public Menu {
 public:
  explicit ModelMenu(std::vector<std::shared_ptr<MenuNode>> entries)
      : entries_(std::move(entries)) {}
  const std::vector<std::shared_ptr<MenuNode>>& entries() const { return entries_; }

 private:
  std::vector<std::shared_ptr<MenuNode>> entries_;
};

// The text with every byte sequence that is not UTF-8 replaced: D-Bus and GTK take UTF-8 only,
// and song titles come from the network.
std::string make_valid_utf8(const std::string& text);

// Builds a menu from the program's entries; an item made elsewhere than here is refused.
Result<std::shared_ptr<Menu>> build_model_menu(const std::vector<MenuEntry>& entries);

}  // namespace rv::host::tray
