#include "host/opener_plugin.h"

#include <gdk/gdk.h>
#include <gio/gio.h>

#include <array>
#include <cctype>

#include "host/gobject_ptr.h"
#include "host/script_engine.h"

namespace rv::host {
namespace {

constexpr std::size_t kMaxUrlBytes = 32 * 1024;

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Our addresses are fully percent-encoded; anything else did not come from a URL builder.
bool printable_ascii(std::string_view url) {
  for (char c : url) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte >= 0x7F) return false;
  }
  return true;
}

Status check_with_glib(const std::string& url, bool needs_host) {
  GError* error = nullptr;
  GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_ENCODED, &error);
  if (uri == nullptr) {
    Error e{std::string("not a valid address: ") + error->message};
    g_error_free(error);
    return e;
  }
  const char* host = g_uri_get_host(uri);
  const bool has_host = host != nullptr && host[0] != '\0';
  g_uri_unref(uri);
  if (needs_host && !has_host) return Error{"not a valid address: no host"};
  return Status::success();
}

}  // namespace

Status check_openable_url(std::string_view url) {
  if (url.empty() || url.size() > kMaxUrlBytes || !printable_ascii(url)) {
    return Error{"not a valid address"};
  }
  const std::size_t colon = url.find(':');
  if (colon == std::string_view::npos) return Error{"not a valid address: no scheme"};
  const std::string scheme = lower_ascii(url.substr(0, colon));
  const bool web = scheme == "https" || scheme == "http";
  if (!web && scheme != "mailto" && scheme != "tel") {
    return Error{"addresses of the scheme \"" + scheme + "\" are not opened"};
  }
  if (web && url.substr(colon + 1, 2) != "//") return Error{"not a valid address: no host"};
  return check_with_glib(std::string(url), web);
}

Status launch_default_for_uri(const std::string& url) {
  // With a display the launch context passes a startup notification id, so the browser window
  // may take the focus; without one (tests) a plain context still sets the environment.
  GObjectPtr<GAppLaunchContext> context;
  if (GdkDisplay* display = gdk_display_get_default()) {
    context = GObjectPtr<GAppLaunchContext>(
        G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(display)));
  } else {
    context = GObjectPtr<GAppLaunchContext>(g_app_launch_context_new());
  }
  leave_out_script_engine_settings(context.get());
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(url.c_str(), context.get(), &error)) {
    Error e{error != nullptr ? error->message : "the address could not be opened"};
    if (error != nullptr) g_error_free(error);
    return e;
  }
  return Status::success();
}

OpenerPlugin::OpenerPlugin() : launch_(launch_default_for_uri) {}

Status OpenerPlugin::initialize(const HostEnv& env) {
  (void)env;
  return Status::success();
}

Status OpenerPlugin::open_url(const std::string& url) {
  if (Status checked = check_openable_url(url); !checked) return checked;
  return launch_(url);
}

bool OpenerPlugin::handle_command(PluginCall& call) {
  if (call.command == "open_url") {
    const auto url = call.args.find("url");
    if (url == call.args.end() || !url->is_string()) {
      call.responder.reject("invalid args `url` for command `open_url`");
      return true;
    }
    const Status opened = open_url(url->get<std::string>());
    if (opened)
      call.responder.resolve(nullptr);
    else
      call.responder.reject(opened.error().message);
    return true;
  }
  if (call.command == "open_path" || call.command == "reveal_item_in_dir") {
    // The program opens no files; nothing on the page has a reason to ask.
    call.responder.reject("opening files is not supported");
    return true;
  }
  return false;
}

std::string OpenerPlugin::page_api_script() const {
  return R"JS((function () {
  'use strict';
  const host = window.__RV_HOST__;
  if (!host || typeof host !== 'object' || host.opener) return;
  function invoke(cmd, args) { return window.__RV_HOST__.core.invoke(cmd, args); }
  Object.defineProperty(host, 'opener', { enumerable: true, value: Object.freeze({
    openUrl: function (url) { return invoke('plugin:opener|open_url', { url: url }); },
    openPath: function (path) { return invoke('plugin:opener|open_path', { path: path }); },
    revealItemInDir: function (path) {
      return invoke('plugin:opener|reveal_item_in_dir', { path: path });
    },
  }) });
})();
)JS";
}

}  // namespace rv::host
