#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/command.h"
#include "core/result.h"

namespace rv::host {

// What a plugin learns of the application when it is initialised.
struct HostEnv {
  std::string identifier;          // reverse-domain application identifier
  std::string product_name;        // "Radio Velkaroth Tray"
  std::filesystem::path data_dir;  // $XDG_DATA_HOME/<identifier>, not created yet
};

// A page's call of "plugin:<plugin>|<command>" that passed the permission check.
struct PluginCall {
  std::string command;  // the part after "|"
  nlohmann::json args = nlohmann::json::object();
  std::string window_label;
  // Scope values of the grants that matched (for the fetch commands: {"url": pattern} objects).
  std::vector<nlohmann::json> scope_allow;
  std::vector<nlohmann::json> scope_deny;
  Responder responder;  // answer exactly once, now or later on the main thread
};

// A service registered under a name at start-up, initialised in registration order while the
// application is built and cleaned up on exit in the same order.
class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string name() const = 0;
  // Runs on the main thread while the application is built; an error fails the build.
  virtual Status initialize(const HostEnv& env) = 0;
  // Takes a permitted command; returns false for a command the plugin does not know (the
  // command layer then rejects it as unknown). Must answer every call it takes.
  virtual bool handle_command(PluginCall& call) {
    (void)call;
    return false;
  }
  // The script that adds this plugin's member to the host's page API (empty: none).
  virtual std::string page_api_script() const { return {}; }
  // The event loop is ending: release what the plugin holds, write what must persist.
  virtual void on_exit() {}
};

}  // namespace rv::host
