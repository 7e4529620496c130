#include "host/autostart_plugin.h"

namespace rv::host {
namespace {

constexpr const char* kNotReady = "start with the system is not initialised";

void answer(PluginCall& call, const Status& status) {
  if (status)
    call.responder.resolve(nullptr);
  else
    call.responder.reject(status.error().message);
}

}  // namespace

Status AutostartPlugin::initialize(const HostEnv& env) {
  if (executable_.empty()) {
    Result<std::string> path = running_executable_path();
    if (!path.ok()) return path.error();
    executable_ = std::move(*path);
  }
  if (!locations_) {
    Result<AutostartLocations> found = autostart_locations_from_environment();
    if (!found.ok()) return found.error();
    locations_ = std::move(*found);
  }
  auto store =
      XdgAutostartStore::create(*locations_, env.identifier, env.product_name, executable_);
  if (!store.ok()) return store.error();
  store_ = std::move(*store);
  return Status::success();
}

Result<bool> AutostartPlugin::is_enabled() {
  if (!store_) return Error{kNotReady};
  return autostart_is_enabled(*store_);
}

Status AutostartPlugin::enable() {
  if (!store_) return Error{kNotReady};
  return autostart_enable(*store_);
}

Status AutostartPlugin::disable() {
  if (!store_) return Error{kNotReady};
  return autostart_disable(*store_);
}

bool AutostartPlugin::handle_command(PluginCall& call) {
  if (call.command == "enable") {
    answer(call, enable());
  } else if (call.command == "disable") {
    answer(call, disable());
  } else if (call.command == "is_enabled") {
    const Result<bool> enabled = is_enabled();
    if (enabled.ok())
      call.responder.resolve(*enabled);
    else
      call.responder.reject(enabled.error().message);
  } else {
    return false;
  }
  return true;
}

std::string AutostartPlugin::page_api_script() const {
  return R"JS((function () {
  'use strict';
  const host = window.__RV_HOST__;
  if (!host || typeof host !== 'object' || host.autostart) return;
  function invoke(cmd) { return window.__RV_HOST__.core.invoke(cmd); }
  Object.defineProperty(host, 'autostart', { enumerable: true, value: Object.freeze({
    enable: function () { return invoke('plugin:autostart|enable'); },
    disable: function () { return invoke('plugin:autostart|disable'); },
    isEnabled: function () { return invoke('plugin:autostart|is_enabled'); },
  }) });
})();
)JS";
}

}  // namespace rv::host
