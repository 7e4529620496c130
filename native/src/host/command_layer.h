#pragma once

#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "context/page_permissions.h"
#include "core/platform.h"
#include "core/result.h"
#include "host/plugin.h"
#include "host/windows.h"

namespace rv::host {

// The scope values of the grants that allowed a plugin command.
struct GrantedScope {
  std::vector<nlohmann::json> allow;
  std::vector<nlohmann::json> deny;
};

// Decides whether a page may call a plugin command: the granted scope, or the refusal text.
using AccessCheck = std::function<Result<GrantedScope>(
    const std::string& full_name, const std::string& window_label, bool local_page)>;

// The check against the program's page permission table; the table must outlive it.
AccessCheck access_check_for(const context::PagePermissionTable& table);

// Takes every page command: the program's own go to the command handler unchecked, plugin
// commands ("plugin:<name>|<command>") pass the access check first. Each call is answered once.
class CommandLayer {
 public:
  CommandLayer(WindowRegistry& windows, AccessCheck access);

  void set_command_handler(std::function<bool(CommandRequest&)> handler) {
    handler_ = std::move(handler);
  }
  void add_plugin(Plugin* plugin) { plugins_[plugin->name()] = plugin; }

  void handle(PageMessage message);

  // Delivers an event to the pages of the windows with this label that listen to it; an empty
  // label means every window.
  Status emit(const std::string& target_label, const std::string& event,
              const nlohmann::json& payload);

  static bool valid_event_name(const std::string& name);

  // Whether emit would reach a listener of the event in the page of this window.
  bool listens(const std::string& label, const std::string& event);

  // The page of this window is gone (its web process ended): it listens to nothing any more,
  // and its new page registers its own listeners.
  void forget_listeners(const std::string& label) { listening_.erase(label); }
  // Called after a page started listening to an event.
  std::function<void(const std::string& label, const std::string& event)> on_listen;

 private:
  void handle_plugin(const std::string& name, nlohmann::json args, const PageMessage& message,
                     Responder responder);
  void handle_event_command(const std::string& command, const nlohmann::json& args,
                            const std::string& label, Responder& responder);
  void handle_app_command(const std::string& full, const std::string& command,
                          const std::string& label, Responder& responder);

  WindowRegistry& windows_;
  AccessCheck access_;
  std::function<bool(CommandRequest&)> handler_;
  std::map<std::string, Plugin*> plugins_;
  // Events each window's page listens to, with a count of its listeners.
  std::map<std::string, std::map<std::string, int>> listening_;
};

}  // namespace rv::host
