#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_state.h"
#include "core/geometry.h"
#include "core/result.h"

namespace rv {

// A menu entry the tray menu also holds. Calls from any thread; the host carries them out on the
// main thread and a caller on another thread waits for the answer.
class MenuItem {
 public:
  virtual ~MenuItem() = default;
  virtual std::string id() const = 0;
  virtual Status set_text(const std::string& text) = 0;
  virtual Status set_checked(bool checked) = 0;
};

// One entry of a menu: an item, or a separator (no item).
struct MenuEntry {
  std::shared_ptr<MenuItem> item;
  bool is_separator() const { return item == nullptr; }
};

// An opaque handle to a built menu that a tray icon can show.
class Menu {
 public:
  virtual ~Menu() = default;
};

// 8-bit RGBA pixels, rows top to bottom.
struct Image {
  std::vector<uint8_t> rgba;
  uint32_t width = 0;
  uint32_t height = 0;
};

enum class MouseButton { Left, Right, Middle };
enum class ButtonState { Up, Down };

struct TrayEvent {
  enum class Kind { Click, DoubleClick, Enter, Move, Leave };
  Kind kind = Kind::Click;
  std::string id;
  PhysicalPoint cursor;
  TrayRect rect;
  MouseButton button = MouseButton::Left;  // Click and DoubleClick
  ButtonState state = ButtonState::Up;     // Click only
};

struct MenuEvent {
  std::string id;
};

struct WindowEvent {
  enum class Kind { Focused, Moved, Resized, CloseRequested, Destroyed, Other };
  Kind kind = Kind::Other;
  bool focused = false;  // Focused only: gained (true) or lost (false)
};

struct WindowSpec {
  std::string label;
  std::string page;  // app-relative, e.g. "index.html"
  double width = 0;  // logical pixels
  double height = 0;
  bool focus = true;  // focused when shown and focusable at all
};

struct TraySpec {
  std::string id;
  std::optional<Image> icon;
  std::string tooltip;
  std::shared_ptr<Menu> menu;
  bool menu_on_left_click = false;
  std::function<void(const MenuEvent&)> on_menu_event;
  std::function<void(const TrayEvent&)> on_icon_event;
};

// Everything the program logic needs of the desktop. The host implements it on GTK; tests use a
// fake. Window operations name the window by label and fail when it does not exist. Any method
// may be called from any thread: the host carries window, tray and menu work out on the main
// thread and makes a caller on another thread wait for the answer.
class Platform {
 public:
  virtual ~Platform() = default;

  // Windows.
  virtual Status create_app_window(const WindowSpec& spec) = 0;
  virtual Status window_add_listener(const std::string& label,
                                     std::function<void(const WindowEvent&)> listener) = 0;
  virtual bool find_window(const std::string& label) = 0;
  virtual Status window_show(const std::string& label) = 0;
  virtual Status window_hide(const std::string& label) = 0;
  virtual Status window_set_focus(const std::string& label) = 0;
  virtual Result<bool> window_is_visible(const std::string& label) = 0;
  virtual Result<bool> window_is_focused(const std::string& label) = 0;
  virtual Result<double> window_scale_factor(const std::string& label) = 0;
  // Moves the outer top-left corner, physical pixels.
  virtual Status window_set_position(const std::string& label, PhysicalPosition position) = 0;

  // Menu and tray.
  virtual Result<std::shared_ptr<MenuItem>> menu_item_new(const std::string& id,
                                                          const std::string& text) = 0;
  virtual Result<std::shared_ptr<MenuItem>> check_menu_item_new(const std::string& id,
                                                                const std::string& text,
                                                                bool enabled, bool checked) = 0;
  virtual Result<MenuEntry> menu_separator() = 0;
  virtual Result<std::shared_ptr<Menu>> menu_new_with_items(
      const std::vector<MenuEntry>& entries) = 0;
  virtual Result<Image> image_from_png(const std::vector<uint8_t>& png) = 0;
  virtual Status tray_build(TraySpec spec) = 0;
  // Whether the tray icon with this id exists (the lookup of the one tray icon).
  virtual bool find_tray(const std::string& id) = 0;
  virtual Status tray_set_tooltip(const std::string& id, const std::string& text) = 0;
  // Whether the icon may show its tooltip at all; the text is kept either way.
  virtual Status tray_set_tooltip_shown(const std::string& id, bool shown) = 0;
  // The icon's current rectangle as the tray host reports it; none when it reports none.
  virtual Result<std::optional<TrayRect>> tray_icon_rect(const std::string& id) = 0;

  // Monitors and pointer, physical pixels.
  virtual Result<PhysicalPoint> cursor_position() = 0;
  virtual Result<std::optional<Monitor>> monitor_from_point(PhysicalPoint point) = 0;
  virtual Result<std::optional<Monitor>> primary_monitor() = 0;

  // Events to pages. The payload is delivered as JSON.
  virtual Status emit_to_label(const std::string& label, const std::string& event,
                               const nlohmann::json& payload) = 0;
  virtual Status emit_all(const std::string& event, const nlohmann::json& payload) = 0;
  // Whether the window's page has a listener for the event now; false for a missing window or a
  // page that is not loaded.
  virtual bool page_listens(const std::string& label, const std::string& event) = 0;

  // Outside world.
  virtual Status open_url(const std::string& url) = 0;
  virtual Result<bool> autolaunch_is_enabled() = 0;
  virtual Status autolaunch_enable() = 0;
  virtual Status autolaunch_disable() = 0;
  // Asks the event loop to end with this code; the exit request then carries the code.
  virtual void app_exit(int code) = 0;

  // Time and threads.
  virtual Instant instant_now() = 0;
  virtual void sleep_for(std::chrono::nanoseconds duration) = 0;
  // Starts a detached thread with the default stack size; a failure to start is a fatal stop.
  virtual void spawn_detached_thread(std::function<void()> body) = 0;
  // Runs job on the main thread as one step, no tray, menu or window event handled in between,
  // and returns when it is done. On the main thread it runs at once.
  virtual void run_on_main_thread(const std::function<void()>& job) { job(); }
};

// The application handle every handler receives. Copies are independent handles (a thread owns
// one); the state and the platform live for the whole process.
struct App {
  Platform* platform = nullptr;
  AppState* state = nullptr;

  Platform& p() const { return *platform; }
  AppState& s() const { return *state; }
};

}  // namespace rv
