#include "host/host_platform.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <system_error>
#include <thread>

#include "core/fatal.h"
#include "host/main_thread.h"
#include "host/trace.h"
#include "host/x11_time.h"

namespace rv::host {
namespace {

Error missing_window(const std::string& label) { return Error{"window `" + label + "` not found"}; }

int32_t to_int(double v) {
  if (std::isnan(v)) return 0;
  return static_cast<int32_t>(std::lround(std::clamp(v, -2147483648.0, 2147483647.0)));
}

Monitor monitor_info(GdkMonitor* monitor) {
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  const int scale = gdk_monitor_get_scale_factor(monitor);
  Monitor m;
  m.scale_factor = scale;
  m.work_area = WorkArea{area.x * scale, area.y * scale,
                         static_cast<uint32_t>(std::max(0, area.width * scale)),
                         static_cast<uint32_t>(std::max(0, area.height * scale))};
  GdkRectangle whole;
  gdk_monitor_get_geometry(monitor, &whole);
  m.bounds = WorkArea{whole.x * scale, whole.y * scale,
                      static_cast<uint32_t>(std::max(0, whole.width * scale)),
                      static_cast<uint32_t>(std::max(0, whole.height * scale))};
  return m;
}

// GTK works in application pixels: physical pixels divided by the monitor's scale.
GdkMonitor* monitor_at_physical(GdkDisplay* display, PhysicalPoint p) {
  const int n = gdk_display_get_n_monitors(display);
  for (int i = 0; i < n; ++i) {
    GdkMonitor* m = gdk_display_get_monitor(display, i);
    GdkRectangle g;
    gdk_monitor_get_geometry(m, &g);
    const double s = gdk_monitor_get_scale_factor(m);
    if (p.x >= g.x * s && p.x < (g.x + g.width) * s && p.y >= g.y * s && p.y < (g.y + g.height) * s)
      return m;
  }
  return nullptr;
}

}  // namespace

HostPlatform::HostPlatform(WindowRegistry& windows, CommandLayer& commands, TrayService& tray)
    : windows_(windows), commands_(commands), tray_(tray) {}

void HostPlatform::set_autostart(std::function<Result<bool>()> is_enabled,
                                 std::function<Status()> enable, std::function<Status()> disable) {
  autostart_is_enabled_ = std::move(is_enabled);
  autostart_enable_ = std::move(enable);
  autostart_disable_ = std::move(disable);
}

template <typename F>
auto HostPlatform::with_window(const std::string& label, F&& f)
    -> decltype(f(std::declval<HostWindow&>())) {
  return run_on_main([&]() -> decltype(f(std::declval<HostWindow&>())) {
    HostWindow* w = windows_.find(label);
    if (!w) return missing_window(label);
    return f(*w);
  });
}

Status HostPlatform::create_app_window(const WindowSpec& spec) {
  return run_on_main([&] { return windows_.create(spec); });
}

Status HostPlatform::window_add_listener(const std::string& label,
                                         std::function<void(const WindowEvent&)> l) {
  return run_on_main([&] { return windows_.add_listener(label, std::move(l)); });
}

bool HostPlatform::find_window(const std::string& label) {
  return run_on_main([&] { return windows_.find(label) != nullptr; });
}

Status HostPlatform::window_show(const std::string& label) {
  const char* asker = this_thread_name();
  return with_window(label, [&](HostWindow& w) -> Status {
    trace("window " + label + ": show", asker);
    w.map_gate->map([window = w.window, focusable = w.focusable] {
      gtk_widget_show(GTK_WIDGET(window));
      if (focusable) {
        // A present stamped with the server's time passes the window manager's focus-stealing
        // check even when the request follows a click on another program (the tray host).
        gtk_window_present_with_time(window, x11_server_time(GTK_WIDGET(window)));
      }
    });
    return {};
  });
}

Status HostPlatform::window_hide(const std::string& label) {
  const char* asker = this_thread_name();
  return with_window(label, [&](HostWindow& w) -> Status {
    trace("window " + label + ": hide", asker);
    w.map_gate->cancel();
    w.map_gate->hiding();
    gtk_widget_hide(GTK_WIDGET(w.window));
    return {};
  });
}

Status HostPlatform::window_set_focus(const std::string& label) {
  const char* asker = this_thread_name();
  return with_window(label, [&](HostWindow& w) -> Status {
    trace("window " + label + ": set focus", asker);
    if (!w.focusable) return Error{"window cannot take the focus"};
    // A present now would map the window past its gate; the held map presents it.
    if (!w.map_gate->holding())
      gtk_window_present_with_time(w.window, x11_server_time(GTK_WIDGET(w.window)));
    if (w.view != nullptr) gtk_widget_grab_focus(GTK_WIDGET(w.view));
    return {};
  });
}

Result<bool> HostPlatform::window_is_visible(const std::string& label) {
  const char* asker = this_thread_name();
  return with_window(label, [&](HostWindow& w) -> Result<bool> {
    // A map held at the gate is a show already made, as far as callers are concerned.
    const bool visible = gtk_widget_get_visible(GTK_WIDGET(w.window)) || w.map_gate->holding();
    trace("window " + label + ": visible " + (visible ? "yes" : "no"), asker);
    return visible;
  });
}

Result<bool> HostPlatform::window_is_focused(const std::string& label) {
  const char* asker = this_thread_name();
  return with_window(label, [&](HostWindow& w) -> Result<bool> {
    const bool focused = gtk_window_is_active(w.window);
    trace("window " + label + ": focused " + (focused ? "yes" : "no"), asker);
    return focused;
  });
}

Result<double> HostPlatform::window_scale_factor(const std::string& label) {
  return with_window(label, [](HostWindow& w) -> Result<double> {
    return static_cast<double>(gtk_widget_get_scale_factor(GTK_WIDGET(w.window)));
  });
}

Status HostPlatform::window_set_position(const std::string& label, PhysicalPosition position) {
  return with_window(label, [&](HostWindow& w) -> Status {
    const double s = std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(w.window)));
    gtk_window_move(w.window, to_int(position.x / s), to_int(position.y / s));
    return {};
  });
}

Result<std::shared_ptr<MenuItem>> HostPlatform::menu_item_new(const std::string& id,
                                                              const std::string& text) {
  return tray_.menu_item_new(id, text);
}
Result<std::shared_ptr<MenuItem>> HostPlatform::check_menu_item_new(const std::string& id,
                                                                    const std::string& text,
                                                                    bool enabled, bool checked) {
  return tray_.check_menu_item_new(id, text, enabled, checked);
}
Result<MenuEntry> HostPlatform::menu_separator() { return tray_.menu_separator(); }
Result<std::shared_ptr<Menu>> HostPlatform::menu_new_with_items(
    const std::vector<MenuEntry>& entries) {
  return tray_.menu_new_with_items(entries);
}
Status HostPlatform::tray_build(TraySpec spec) { return tray_.tray_build(std::move(spec)); }
bool HostPlatform::find_tray(const std::string& id) { return tray_.find_tray(id); }
Status HostPlatform::tray_set_tooltip(const std::string& id, const std::string& text) {
  return tray_.tray_set_tooltip(id, text);
}

Status HostPlatform::tray_set_tooltip_shown(const std::string& id, bool shown) {
  return tray_.tray_set_tooltip_shown(id, shown);
}
Result<std::optional<TrayRect>> HostPlatform::tray_icon_rect(const std::string& id) {
  return tray_.tray_icon_rect(id);
}

Result<Image> HostPlatform::image_from_png(const std::vector<uint8_t>& png) {
  return run_on_main([&]() -> Result<Image> {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    GError* error = nullptr;
    if (!loader) return Error{"no PNG decoder"};
    bool ok = gdk_pixbuf_loader_write(loader, png.data(), png.size(), &error) &&
              gdk_pixbuf_loader_close(loader, &error);
    if (!ok) {
      std::string message = error ? error->message : "invalid PNG";
      if (error) g_error_free(error);
      gdk_pixbuf_loader_close(loader, nullptr);
      g_object_unref(loader);
      return Error{message};
    }
    GdkPixbuf* rgba = gdk_pixbuf_add_alpha(gdk_pixbuf_loader_get_pixbuf(loader), FALSE, 0, 0, 0);
    g_object_unref(loader);
    Image image;
    image.width = gdk_pixbuf_get_width(rgba);
    image.height = gdk_pixbuf_get_height(rgba);
    const int stride = gdk_pixbuf_get_rowstride(rgba);
    const guchar* px = gdk_pixbuf_read_pixels(rgba);
    for (uint32_t y = 0; y < image.height; ++y)
      image.rgba.insert(image.rgba.end(), px + y * stride, px + y * stride + image.width * 4);
    g_object_unref(rgba);
    return image;
  });
}

Result<PhysicalPoint> HostPlatform::cursor_position() {
  return run_on_main([]() -> Result<PhysicalPoint> {
    GdkDisplay* display = gdk_display_get_default();
    GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return Error{"no pointer device"};
    double x = 0, y = 0;
    gdk_device_get_position_double(pointer, nullptr, &x, &y);
    GdkMonitor* m =
        gdk_display_get_monitor_at_point(display, static_cast<int>(x), static_cast<int>(y));
    const double s = m ? gdk_monitor_get_scale_factor(m) : 1.0;
    return PhysicalPoint{x * s, y * s};
  });
}

Result<std::optional<Monitor>> HostPlatform::monitor_from_point(PhysicalPoint point) {
  return run_on_main([&]() -> Result<std::optional<Monitor>> {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return Error{"no display"};
    GdkMonitor* m = monitor_at_physical(display, point);
    if (!m) return std::optional<Monitor>();
    return std::optional<Monitor>(monitor_info(m));
  });
}

Result<std::optional<Monitor>> HostPlatform::primary_monitor() {
  return run_on_main([]() -> Result<std::optional<Monitor>> {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return Error{"no display"};
    GdkMonitor* m = gdk_display_get_primary_monitor(display);
    if (!m && gdk_display_get_n_monitors(display) > 0) m = gdk_display_get_monitor(display, 0);
    if (!m) return std::optional<Monitor>();
    return std::optional<Monitor>(monitor_info(m));
  });
}

Status HostPlatform::emit_to_label(const std::string& label, const std::string& event,
                                   const nlohmann::json& payload) {
  trace("event " + event + " to " + label);
  return run_on_main([&] { return commands_.emit(label, event, payload); });
}

Status HostPlatform::emit_all(const std::string& event, const nlohmann::json& payload) {
  return run_on_main([&] { return commands_.emit("", event, payload); });
}

bool HostPlatform::page_listens(const std::string& label, const std::string& event) {
  const bool listens = run_on_main([&] { return commands_.listens(label, event); });
  if (!listens) trace("page " + label + " does not listen to " + event + " yet");
  return listens;
}

Status HostPlatform::open_url(const std::string& url) {
  if (!open_) return Error{"no opener"};
  return run_on_main([&] { return open_(url); });
}

Result<bool> HostPlatform::autolaunch_is_enabled() {
  if (!autostart_is_enabled_) return false;
  return autostart_is_enabled_();
}
Status HostPlatform::autolaunch_enable() {
  if (!autostart_enable_) return Error{"start with the system is not available"};
  return autostart_enable_();
}
Status HostPlatform::autolaunch_disable() {
  if (!autostart_disable_) return Error{"start with the system is not available"};
  return autostart_disable_();
}

void HostPlatform::app_exit(int code) {
  run_on_main([&] {
    if (exit_) exit_(code);
  });
}

Instant HostPlatform::instant_now() { return std::chrono::steady_clock::now(); }

void HostPlatform::sleep_for(std::chrono::nanoseconds duration) {
  std::this_thread::sleep_for(duration);
}

void HostPlatform::spawn_detached_thread(std::function<void()> body) {
  try {
    std::thread(std::move(body)).detach();
  } catch (const std::system_error& refused) {
    fatal_stop("failed to spawn thread", refused.code().message());
  }
}

void HostPlatform::run_on_main_thread(const std::function<void()>& job) {
  const char* asker = this_thread_name();
  run_on_main([&] {
    TraceAskedBy scope(asker);
    job();
  });
}

}  // namespace rv::host
