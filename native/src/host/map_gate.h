#pragma once

#include <gtk/gtk.h>

#include <functional>

namespace rv::host {

// Holds a hidden toplevel's next map back until the window manager has finished withdrawing it.
// Hiding a managed window only asks the window manager to let it go; a map sent before the
// manager has done so reaches it while it is still tearing the old frame down, and openbox then
// drops it: the window stays unmapped while the toolkit counts it as shown. The manager says the
// withdrawal is over by removing WM_STATE or setting it to Withdrawn, so the held map waits for
// that, and for a bounded time only, should the manager never say it.
// Main thread only; X11 only (elsewhere nothing is ever held).
class MapGate {
 public:
  explicit MapGate(GtkWindow* window);
  ~MapGate();
  MapGate(const MapGate&) = delete;
  MapGate& operator=(const MapGate&) = delete;

  // Before the window is hidden: from now until the manager confirms, maps are held.
  void hiding();
  // Runs `map` at once when nothing is held, else when the withdrawal is over (or waiting gave up);
  // a later call or `cancel` replaces an earlier held one.
  void map(std::function<void()> map);
  void cancel();
  bool holding() const { return static_cast<bool>(held_); }

 private:
  static GdkFilterReturn on_event(GdkXEvent* xevent, GdkEvent*, gpointer self);
  static gboolean on_give_up(gpointer self);
  static gboolean on_run_held(gpointer self);
  static gboolean on_check_mapped(gpointer self);
  void watch_mapped(std::function<void()> map);
  void stop_watching();
  void withdrawn();
  bool window_manager_running() const;

  GtkWindow* window_;
  GdkWindow* filtered_ = nullptr;  // referenced while the filter is on it
  bool withdrawing_ = false;
  guint give_up_ = 0;
  guint run_held_ = 0;
  std::function<void()> held_;
  guint check_mapped_ = 0;
  int checks_left_ = 0;
  std::function<void()> watched_;  // the last map, run again should the manager have lost it
};

}  // namespace rv::host
