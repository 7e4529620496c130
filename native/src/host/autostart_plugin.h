#pragma once

#include <memory>
#include <string>

#include "core/autostart.h"
#include "core/result.h"
#include "host/autostart_store.h"
#include "host/plugin.h"

namespace rv::host {

// The start-with-system plugin: the program's XDG autostart entry, named after the application
// identifier, whose Exec is the running executable. Start-up never changes the registration.
class AutostartPlugin : public Plugin {
 public:
  // Reads the XDG folders from the environment and the executable from /proc/self/exe.
  AutostartPlugin() = default;
  // Tests give the folders and the executable path instead.
  AutostartPlugin(AutostartLocations locations, std::string executable)
      : locations_(std::move(locations)), executable_(std::move(executable)) {}

  std::string name() const override { return "autostart"; }
  // Fails when the executable's path or the folders cannot be determined.
  Status initialize(const HostEnv& env) override;
  bool handle_command(PluginCall& call) override;
  std::string page_api_script() const override;

  Result<bool> is_enabled();
  Status enable();
  Status disable();

 private:
  std::optional<AutostartLocations> locations_;
  std::string executable_;
  std::unique_ptr<AutostartStore> store_;
};

}  // namespace rv::host
