#include "host/application.h"

#include <glib-unix.h>
#include <glib/gstdio.h>
#include <gtk/gtk.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <utility>

#include "core/fatal.h"
#include "core/tray_notice.h"
#include "host/main_thread.h"
#include "host/page_api.h"
#include "host/page_scheme.h"
#include "host/script_engine.h"
#include "host/sound_server.h"
#include "host/tray/xembed_icon.h"

namespace rv::host {
namespace {

std::filesystem::path data_dir_for(const std::string& identifier) {
  return std::filesystem::path(g_get_user_data_dir()) / identifier;
}

void set_default_icon(const std::optional<Image>& icon) {
  if (!icon || icon->rgba.empty()) return;
  GBytes* bytes = g_bytes_new(icon->rgba.data(), icon->rgba.size());
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon->width),
                                static_cast<int>(icon->height), static_cast<int>(icon->width * 4));
  gtk_window_set_default_icon(pixbuf);
  g_object_unref(pixbuf);
  g_bytes_unref(bytes);
}

// What a user without a usable display needs to know: which one was tried, or that none was named.
std::string display_error() {
  const char* x11 = g_getenv("DISPLAY");
  const char* wayland = g_getenv("WAYLAND_DISPLAY");
  const char* named = (x11 && *x11) ? x11 : (wayland && *wayland) ? wayland : nullptr;
  if (!named) return "cannot open the display: neither DISPLAY nor WAYLAND_DISPLAY is set";
  return std::string("cannot open the display ") + named;
}

// How long the pages wait for the tray item to reach the notification area at most.
constexpr guint kTrayWaitMs = 500;

// A desktop logout (SIGTERM), Ctrl+C (SIGINT) or a closed terminal (SIGHUP) ends the program the
// way the menu's quit does: the exit steps still write the cookie file and remove the
// second-launch socket, where the default action would leave a stale socket behind.
constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP};

}  // namespace

Application::Application() { mark_main_thread(); }

Application::~Application() = default;

void Application::register_plugin(std::unique_ptr<Plugin> plugin) {
  for (auto& p : plugins_) {
    if (p->name() == plugin->name()) {
      p = std::move(plugin);
      return;
    }
  }
  plugins_.push_back(std::move(plugin));
}

void Application::manage_state(std::unique_ptr<AppState> state) { state_ = std::move(state); }

AppState& Application::app_state() {
  if (!state_) fatal_stop("the application state is missing");
  return *state_;
}

void Application::set_command_handler(std::function<bool(App, CommandRequest&)> handler) {
  command_handler_ = std::move(handler);
}

void Application::set_setup_hook(std::function<Status(App)> hook) { setup_hook_ = std::move(hook); }

void Application::set_page_hooks(
    std::function<void(App, const std::string&)> process_ended,
    std::function<void(App, const std::string&, const std::string&)> listening) {
  process_ended_hook_ = std::move(process_ended);
  listening_hook_ = std::move(listening);
}

void Application::web_process_ended(const std::string& label, const std::string& reason) {
  commands_->forget_listeners(label);
  // The views share one web process, so each of them reports the same end: one line for all.
  if (!process_end_logged_) {
    process_end_logged_ = true;
    g_printerr("%s: the web process %s; loading the pages again\n",
               context_->config.product_name.c_str(), reason.c_str());
    g_idle_add(
        [](gpointer self) -> gboolean {
          static_cast<Application*>(self)->process_end_logged_ = false;
          return G_SOURCE_REMOVE;
        },
        this);
  }
  if (process_ended_hook_) process_ended_hook_(handle(), label);
}

App Application::handle() { return App{platform_.get(), state_.get()}; }

Status Application::build(context::AppContext context) {
  context_ = std::move(context);
  access_ = access_check_for(context_->permissions);
  // Desktops find the program's desktop entry, icon and name from these: the window class, the
  // tray item's id and the web engine's media player (its bus name and Identity) follow them.
  g_set_prgname(context_->config.identifier.c_str());
  g_set_application_name(context_->config.product_name.c_str());
  // The program runs on without one; the user learns why nothing is heard.
  report_missing_sound_server();
  // The windows draw with cairo and the web views paint in software: without this GDK loads
  // the whole OpenGL stack while opening the display, a good part of the start on a slow machine.
  g_setenv("GDK_GL", "disable", FALSE);
  configure_script_engine();
  // Only on X11 may a program place its windows, next to the tray icon: on a Wayland session the
  // X server it runs for X programs comes first when there is one (DISPLAY), any other after.
  gdk_set_allowed_backends("x11,*");
  if (!gtk_init_check(nullptr, nullptr)) return Error{display_error()};
  if (auto notice = display_notice(tray::x11_display()))
    std::fprintf(stderr, "%s\n", notice->c_str());
  loop_ = g_main_loop_new(nullptr, FALSE);

  HostEnv env{context_->config.identifier, context_->config.product_name,
              data_dir_for(context_->config.identifier)};
  // The guard runs first so that a second launch ends before anything else exists.
  for (auto& plugin : plugins_) {
    if (Status s = plugin->initialize(env); !s) return s;
  }

  const std::string dir = env.data_dir.string();
  if (g_mkdir_with_parents(dir.c_str(), 0700) != 0) return Error{"cannot create " + dir};
  data_dir_ = dir;

  scripts_ = {core_page_api_script()};
  for (const char* order : {"autostart", "http", "opener"}) {
    for (auto& plugin : plugins_)
      if (plugin->name() == order && !plugin->page_api_script().empty())
        scripts_.push_back(plugin->page_api_script());
  }
  windows_ =
      std::make_unique<WindowRegistry>([this] { return web_engine(); }, scripts_,
                                       [this](PageMessage m) { commands_->handle(std::move(m)); });
  windows_->on_last_window_closed = [this] { request_exit(std::nullopt); };
  commands_ = std::make_unique<CommandLayer>(*windows_, access_);
  windows_->on_web_process_ended = [this](const std::string& label, const std::string& reason) {
    web_process_ended(label, reason);
  };
  commands_->on_listen = [this](const std::string& label, const std::string& event) {
    if (listening_hook_) listening_hook_(handle(), label, event);
  };
  for (auto& plugin : plugins_) commands_->add_plugin(plugin.get());
  tray_ = std::make_unique<TrayService>();
  tray_->on_shown = [this] { tray_shown(); };
  platform_ = std::make_unique<HostPlatform>(*windows_, *commands_, *tray_);
  platform_->set_exit([this](int code) { request_exit(code); });
  commands_->set_command_handler(
      [this](CommandRequest& r) { return command_handler_ && command_handler_(handle(), r); });
  set_default_icon(context_->default_window_icon);
  for (auto& hook : built_hooks_) hook(*this);
  return {};
}

WebKitWebContext* Application::web_engine() {
  if (web_context_) return web_context_.get();
  const std::string cache =
      (std::filesystem::path(g_get_user_cache_dir()) / context_->config.identifier).string();
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", data_dir_.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  web_context_ =
      GObjectPtr<WebKitWebContext>(webkit_web_context_new_with_website_data_manager(data));
  g_object_unref(data);
  webkit_web_context_set_cache_model(web_context_.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  register_page_scheme(web_context_.get(), *context_->pages,
                       context_->config.security.content_security_policy);
  return web_context_.get();
}

void Application::wait_for_tray_then_start_pages() {
  if (!windows_->pages_held()) return;
  if (tray_is_shown_ || !tray_->has_tray()) {
    windows_->start_pages();
    return;
  }
  // A bus that is slow to answer must not keep the player from starting.
  pages_timeout_ = g_timeout_add(
      kTrayWaitMs,
      [](gpointer self) -> gboolean {
        auto* app = static_cast<Application*>(self);
        app->pages_timeout_ = 0;
        if (app->pages_idle_ != 0) g_source_remove(std::exchange(app->pages_idle_, 0));
        app->start_pages();
        return G_SOURCE_REMOVE;
      },
      this);
}

void Application::tray_shown() {
  tray_is_shown_ = true;
  if (windows_->pages_held() && pages_idle_ == 0) {
    // Not inside the tray's bus callback: the engine's start blocks the loop for a while.
    pages_idle_ = g_idle_add(
        [](gpointer self) -> gboolean {
          static_cast<Application*>(self)->start_pages();
          return G_SOURCE_REMOVE;
        },
        this);
  }
}

void Application::start_pages() {
  pages_idle_ = 0;
  if (pages_timeout_ != 0) g_source_remove(std::exchange(pages_timeout_, 0));
  windows_->start_pages();
}

void Application::request_exit(std::optional<int> code) {
  RunEvent event;
  event.kind = RunEvent::Kind::ExitRequested;
  event.exit_code = code;
  if (on_run_event_ && on_run_event_(handle(), event)) return;
  exit_code_ = code.value_or(0);
  g_main_loop_quit(loop_);
}

void Application::run(std::function<bool(App, const RunEvent&)> on_run_event) {
  on_run_event_ = std::move(on_run_event);
  g_idle_add_full(
      G_PRIORITY_HIGH,
      [](gpointer self) -> gboolean {
        auto* app = static_cast<Application*>(self);
        // The web engine and the pages take most of a second to start; the tray item goes to the
        // notification area first, and the pages follow as soon as it is there. Nothing the user
        // sees changes order: the windows stay hidden, and a click on the icon finds them.
        app->windows_->hold_pages();
        if (app->setup_hook_) {
          if (Status s = app->setup_hook_(app->handle()); !s)
            fatal_stop("Failed to setup app: " + s.error().message);
        }
        app->wait_for_tray_then_start_pages();
        RunEvent ready;
        ready.kind = RunEvent::Kind::Ready;
        if (app->on_run_event_) app->on_run_event_(app->handle(), ready);
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
  // Installed only now: a signal taken earlier would ask a loop that is not running yet to end.
  for (int signal : kStopSignals) {
    g_unix_signal_add(
        signal,
        [](gpointer self) -> gboolean {
          static_cast<Application*>(self)->request_exit(0);
          return G_SOURCE_CONTINUE;
        },
        this);
  }
  g_main_loop_run(loop_);

  RunEvent exit_event;
  exit_event.kind = RunEvent::Kind::Exit;
  if (on_run_event_) on_run_event_(handle(), exit_event);
  for (auto& plugin : plugins_) plugin->on_exit();
  // The answer to the tray host's last call (the menu's quit) is still queued on the bus.
  if (tray_) tray_->flush_session_bus();
  // Tearing down the web engine on the way out only costs time; every plugin has saved its state.
  std::fflush(nullptr);
  std::_Exit(exit_code_);
}

}  // namespace rv::host
