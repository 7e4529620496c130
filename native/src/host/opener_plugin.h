#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "host/plugin.h"

namespace rv::host {

// Whether the opener may hand this address to the system: an absolute http or https address
// with a host, or a mailto or tel address, without white space or control characters. Other
// schemes (file, javascript, custom handlers) could start arbitrary programs and are refused.
Status check_openable_url(std::string_view url);

// The URL opener: hands addresses to the user's default browser (or mail/phone handler).
class OpenerPlugin : public Plugin {
 public:
  // The launcher is the system call in the program; tests put a recorder in its place.
  using Launcher = std::function<Status(const std::string& url)>;
  OpenerPlugin();
  explicit OpenerPlugin(Launcher launcher) : launch_(std::move(launcher)) {}

  std::string name() const override { return "opener"; }
  Status initialize(const HostEnv& env) override;
  bool handle_command(PluginCall& call) override;
  std::string page_api_script() const override;

  // Main thread only.
  Status open_url(const std::string& url);

 private:
  Launcher launch_;
};

// Opens the address with the default handler of its scheme (g_app_info_launch_default_for_uri).
Status launch_default_for_uri(const std::string& url);

}  // namespace rv::host
