#include "host/tray/tray_service.h"

namespace rv::host {

class TrayBackend {
 public:
  virtual ~TrayBackend() = default;
};
struct TrayRecord {};

namespace {
Error not_ready() { return Error{"tray service not available yet"}; }
}  // namespace

TrayService::TrayService() = default;
TrayService::~TrayService() = default;

Result<std::shared_ptr<MenuItem>> TrayService::menu_item_new(const std::string&,
                                                             const std::string&) {
  return not_ready();
}
Result<std::shared_ptr<MenuItem>> TrayService::check_menu_item_new(const std::string&,
                                                                   const std::string&, bool,
                                                                   bool) {
  return not_ready();
}
Result<MenuEntry> TrayService::menu_separator() { return MenuEntry{}; }
Result<std::shared_ptr<Menu>> TrayService::menu_new_with_items(const std::vector<MenuEntry>&) {
  return not_ready();
}
Status TrayService::tray_build(TraySpec) { return not_ready(); }
bool TrayService::find_tray(const std::string&) { return false; }
Status TrayService::tray_set_tooltip(const std::string&, const std::string&) { return not_ready(); }
Result<std::optional<TrayRect>> TrayService::tray_icon_rect(const std::string&) {
  return not_ready();
}
std::optional<TrayService::BackendKind> TrayService::backend_kind(const std::string&) {
  return std::nullopt;
}

}  // namespace rv::host
