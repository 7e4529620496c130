#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "context/app_context.h"
#include "core/app_state.h"
#include "core/command.h"
#include "core/platform.h"
#include "core/run_events.h"
#include "host/command_layer.h"
#include "host/host_platform.h"
#include "host/plugin.h"
#include "host/tray/tray_service.h"
#include "host/windows.h"

namespace rv::host {

// The application being assembled and then run: plugins by name, the managed state, the command
// handler, the set-up hook and the event loop.
class Application {
 public:
  Application();
  ~Application();

  // A later registration under an existing name replaces the earlier one.
  void register_plugin(std::unique_ptr<Plugin> plugin);
  void manage_state(std::unique_ptr<AppState> state);
  AppState& app_state();
  void set_command_handler(std::function<bool(App, CommandRequest&)> handler);
  void set_setup_hook(std::function<Status(App)> hook);
  // Called when a window's page lost its web process (the page is loading again), and when a
  // page starts listening to an event.
  void set_page_hooks(
      std::function<void(App, const std::string& label)> process_ended,
      std::function<void(App, const std::string& label, const std::string& event)> listening);
  // Runs once the application is built, before the event loop starts: wiring that needs the
  // platform and the plugins both.
  void on_built(std::function<void(Application&)> hook) { built_hooks_.push_back(std::move(hook)); }

  template <typename T>
  T* plugin(const std::string& name) {
    for (auto& p : plugins_)
      if (p->name() == name) return dynamic_cast<T*>(p.get());
    return nullptr;
  }

  // Creates the event loop and the web engine, then initialises the plugins in registration order.
  Status build(context::AppContext context);
  // Runs the set-up hook once the loop is ready, then delivers run events until an exit proceeds.
  [[noreturn]] void run(std::function<bool(App, const RunEvent&)> on_run_event);

  App handle();
  HostPlatform& platform() { return *platform_; }
  const std::vector<std::string>& page_api_scripts() const { return scripts_; }

 private:
  void request_exit(std::optional<int> code);
  // The web context, made on first use.
  WebKitWebContext* web_engine();
  void wait_for_tray_then_start_pages();
  void tray_shown();
  void start_pages();
  void web_process_ended(const std::string& label, const std::string& reason);

  std::vector<std::unique_ptr<Plugin>> plugins_;
  std::unique_ptr<AppState> state_;
  std::function<bool(App, CommandRequest&)> command_handler_;
  std::function<Status(App)> setup_hook_;
  std::function<void(App, const std::string&)> process_ended_hook_;
  std::function<void(App, const std::string&, const std::string&)> listening_hook_;
  bool process_end_logged_ = false;
  std::function<bool(App, const RunEvent&)> on_run_event_;
  AccessCheck access_;
  std::vector<std::function<void(Application&)>> built_hooks_;
  std::optional<context::AppContext> context_;
  std::vector<std::string> scripts_;
  std::string data_dir_;
  GObjectPtr<WebKitWebContext> web_context_;
  bool tray_is_shown_ = false;
  guint pages_idle_ = 0;
  guint pages_timeout_ = 0;
  std::unique_ptr<WindowRegistry> windows_;
  std::unique_ptr<CommandLayer> commands_;
  std::unique_ptr<TrayService> tray_;
  std::unique_ptr<HostPlatform> platform_;
  GMainLoop* loop_ = nullptr;
  int exit_code_ = 0;
};

}  // namespace rv::host
