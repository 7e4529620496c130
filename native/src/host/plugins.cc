#include "host/plugins.h"

#include <memory>

#include "core/run_events.h"
#include "host/application.h"
#include "host/autostart_plugin.h"
#include "host/http_plugin.h"
#include "host/opener_plugin.h"
#include "host/single_instance.h"

namespace rv::host {

void register_plugins(Application& app) {
  app.register_plugin(std::make_unique<SingleInstancePlugin>(
      [&app](std::vector<std::string> args, std::string cwd) {
        on_second_instance(app.handle(), args, cwd);
      }));
  app.register_plugin(std::make_unique<HttpPlugin>());
  app.register_plugin(std::make_unique<OpenerPlugin>());
  app.register_plugin(std::make_unique<AutostartPlugin>());

  app.on_built([](Application& built) {
    if (auto* opener = built.plugin<OpenerPlugin>("opener"))
      built.platform().set_opener(
          [opener](const std::string& url) { return opener->open_url(url); });
    if (auto* autostart = built.plugin<AutostartPlugin>("autostart")) {
      built.platform().set_autostart([autostart] { return autostart->is_enabled(); },
                                     [autostart] { return autostart->enable(); },
                                     [autostart] { return autostart->disable(); });
    }
  });
}

}  // namespace rv::host
