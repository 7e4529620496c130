#pragma once

#include <functional>

#include "core/platform.h"
#include "host/command_layer.h"
#include "host/tray/tray_service.h"
#include "host/windows.h"

namespace rv::host {

class OpenerPlugin;
class AutostartPlugin;

// The desktop as the program logic sees it, on GTK. Window, tray and menu work is carried out on
// the main thread; a caller on another thread waits for it.
class HostPlatform : public Platform {
 public:
  HostPlatform(WindowRegistry& windows, CommandLayer& commands, TrayService& tray);

  void set_opener(std::function<Status(const std::string&)> open) { open_ = std::move(open); }
  void set_autostart(std::function<Result<bool>()> is_enabled, std::function<Status()> enable,
                     std::function<Status()> disable);
  void set_exit(std::function<void(int)> exit) { exit_ = std::move(exit); }

  Status create_app_window(const WindowSpec& spec) override;
  Status window_add_listener(const std::string& label,
                             std::function<void(const WindowEvent&)> listener) override;
  bool find_window(const std::string& label) override;
  Status window_show(const std::string& label) override;
  Status window_hide(const std::string& label) override;
  Status window_set_focus(const std::string& label) override;
  Result<bool> window_is_visible(const std::string& label) override;
  Result<bool> window_is_focused(const std::string& label) override;
  Result<double> window_scale_factor(const std::string& label) override;
  Status window_set_position(const std::string& label, PhysicalPosition position) override;

  Result<std::shared_ptr<MenuItem>> menu_item_new(const std::string& id,
                                                  const std::string& text) override;
  Result<std::shared_ptr<MenuItem>> check_menu_item_new(const std::string& id,
                                                        const std::string& text, bool enabled,
                                                        bool checked) override;
  Result<MenuEntry> menu_separator() override;
  Result<std::shared_ptr<Menu>> menu_new_with_items(const std::vector<MenuEntry>& entries) override;
  Result<Image> image_from_png(const std::vector<uint8_t>& png) override;
  Status tray_build(TraySpec spec) override;
  bool find_tray(const std::string& id) override;
  Status tray_set_tooltip(const std::string& id, const std::string& text) override;
  Status tray_set_tooltip_shown(const std::string& id, bool shown) override;
  Result<std::optional<TrayRect>> tray_icon_rect(const std::string& id) override;

  Result<PhysicalPoint> cursor_position() override;
  Result<std::optional<Monitor>> monitor_from_point(PhysicalPoint point) override;
  Result<std::optional<Monitor>> primary_monitor() override;

  Status emit_to_label(const std::string& label, const std::string& event,
                       const nlohmann::json& payload) override;
  Status emit_all(const std::string& event, const nlohmann::json& payload) override;
  bool page_listens(const std::string& label, const std::string& event) override;

  Status open_url(const std::string& url) override;
  Result<bool> autolaunch_is_enabled() override;
  Status autolaunch_enable() override;
  Status autolaunch_disable() override;
  void app_exit(int code) override;

  Instant instant_now() override;
  void sleep_for(std::chrono::nanoseconds duration) override;
  void spawn_detached_thread(std::function<void()> body) override;
  void run_on_main_thread(const std::function<void()>& job) override;

 private:
  template <typename F>
  auto with_window(const std::string& label, F&& f) -> decltype(f(std::declval<HostWindow&>()));

  WindowRegistry& windows_;
  CommandLayer& commands_;
  TrayService& tray_;
  std::function<Status(const std::string&)> open_;
  std::function<Result<bool>()> autostart_is_enabled_;
  std::function<Status()> autostart_enable_;
  std::function<Status()> autostart_disable_;
  std::function<void(int)> exit_;
};

}  // namespace rv::host
