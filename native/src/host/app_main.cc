#include "host/app_main.h"

#include <memory>

#include "context/app_context.h"
#include "context/embedded_pages.h"
#include "core/commands.h"
#include "core/fatal.h"
#include "core/recovery.h"
#include "core/run_events.h"
#include "core/setup.h"
#include "host/application.h"
#include "host/icon_store.h"
#include "host/plugins.h"

namespace rv::host {

void app_main(int, char**) {
  // 1. The builder with the platform's defaults.
  auto app = std::make_unique<Application>();
  // 2. The four plugins, in this order.
  register_plugins(*app);
  // 3. The shared state.
  app->manage_state(std::make_unique<AppState>());
  // 4. The page-command handler and the set-up hook.
  app->set_command_handler(
      [](App handle, CommandRequest& request) { return command_dispatcher(handle, request); });
  app->set_setup_hook([](App handle) { return setup_app(handle); });
  // A web process that ends takes the pages with it; the tray tells the truth and the music
  // comes back with the popup page.
  app->set_page_hooks([](App handle, const std::string&) { on_web_process_ended(handle); },
                      [](App handle, const std::string& label, const std::string& event) {
                        on_page_listening(handle, label, event);
                      });
  // 5. The application context, on a thread with a large stack.
  EmbeddedIconStore icons;
  context::AppContext context =
      context::build_context_on_thread(context::embedded_page_table(), icons);
  // 6. Build: event loop, web engine, plugins.
  if (Status s = app->build(std::move(context)); !s) {
    fatal_stop("failed to build Radio Velkaroth Tray", s.error().message);
  }
  // 7. Run until an exit proceeds.
  app->run([](App handle, const RunEvent& event) { return on_run_event(handle, event); });
}

}  // namespace rv::host
