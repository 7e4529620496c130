#include "host/map_gate.h"

#include <utility>

#include "host/trace.h"
// Last: the X11 headers define macros (Status, None) that clash with names of our own headers.
#include <gdk/gdkx.h>

namespace rv::host {
namespace {

// Long past any manager's ordinary reaction, short enough that a manager which never confirms
// costs the user no more than a late popup.
constexpr guint kGiveUpMs = 1000;

constexpr long kWithdrawnState = 0;

// A manager sometimes drops a map that reaches it while it is still taking in an earlier one sent
// a moment before the hide, and nothing on the window's side can tell that beforehand. So every
// map is checked a little later against what the server says and sent again if it was lost.
constexpr guint kCheckMappedMs = 400;
constexpr int kMappedChecks = 3;

// WM_STATE's first field, or kWithdrawnState when the property is gone.
long wm_state(GdkWindow* window, Atom atom) {
  Display* display = GDK_DISPLAY_XDISPLAY(gdk_window_get_display(window));
  Atom type = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  long state = kWithdrawnState;
  gdk_x11_display_error_trap_push(gdk_window_get_display(window));
  const int status = XGetWindowProperty(display, GDK_WINDOW_XID(window), atom, 0, 2, False, atom,
                                        &type, &format, &count, &after, &data);
  gdk_x11_display_error_trap_pop_ignored(gdk_window_get_display(window));
  if (status == Success && data && format == 32 && count >= 1)
    state = reinterpret_cast<long*>(data)[0];
  if (data) XFree(data);
  return state;
}

// Whether the window manager holds the window no longer: WM_STATE gone or Withdrawn, and the
// window back at the root rather than in the manager's frame.
bool let_go(GdkWindow* window) {
  GdkDisplay* gdk_display = gdk_window_get_display(window);
  if (wm_state(window, gdk_x11_get_xatom_by_name_for_display(gdk_display, "WM_STATE")) !=
      kWithdrawnState)
    return false;
  Display* display = GDK_DISPLAY_XDISPLAY(gdk_display);
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  gdk_x11_display_error_trap_push(gdk_display);
  const int status = XQueryTree(display, GDK_WINDOW_XID(window), &root, &parent, &children, &count);
  gdk_x11_display_error_trap_pop_ignored(gdk_display);
  if (children) XFree(children);
  return status == 0 || parent == root;
}

bool unmapped(GdkWindow* window) {
  GdkDisplay* display = gdk_window_get_display(window);
  XWindowAttributes attributes{};
  gdk_x11_display_error_trap_push(display);
  const int status =
      XGetWindowAttributes(GDK_DISPLAY_XDISPLAY(display), GDK_WINDOW_XID(window), &attributes);
  gdk_x11_display_error_trap_pop_ignored(display);
  return status != 0 && attributes.map_state == IsUnmapped;
}

}  // namespace

MapGate::MapGate(GtkWindow* window) : window_(window) {}

MapGate::~MapGate() {
  stop_watching();
  if (give_up_) g_source_remove(give_up_);
  if (run_held_) g_source_remove(run_held_);
  if (filtered_) {
    gdk_window_remove_filter(filtered_, &MapGate::on_event, this);
    g_object_unref(filtered_);
  }
}

bool MapGate::window_manager_running() const {
  GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(window_));
  if (!GDK_IS_X11_SCREEN(screen)) return false;
  return g_strcmp0(gdk_x11_screen_get_window_manager_name(screen), "unknown") != 0;
}

void MapGate::cancel() {
  held_ = nullptr;
  stop_watching();
}

void MapGate::hiding() {
  stop_watching();
  GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(window_));
  // A window never mapped has nothing to withdraw; without a manager nobody would confirm.
  if (!window || !GDK_IS_X11_WINDOW(window) || !gtk_widget_get_mapped(GTK_WIDGET(window_)) ||
      !window_manager_running())
    return;
  // A map the manager has not taken in yet leaves the window at the root without WM_STATE: the
  // manager then gives up managing it without a word and takes the next map like any other.
  if (let_go(window)) return;
  if (!filtered_) {
    filtered_ = GDK_WINDOW(g_object_ref(window));
    gdk_window_add_filter(window, &MapGate::on_event, this);
  }
  withdrawing_ = true;
}

void MapGate::map(std::function<void()> map) {
  if (!withdrawing_) {
    held_ = nullptr;
    map();
    watch_mapped(std::move(map));
    return;
  }
  trace("map held until the window manager has withdrawn the window");
  held_ = std::move(map);
  if (!give_up_) give_up_ = g_timeout_add(kGiveUpMs, &MapGate::on_give_up, this);
}

GdkFilterReturn MapGate::on_event(GdkXEvent* xevent, GdkEvent*, gpointer self) {
  auto* gate = static_cast<MapGate*>(self);
  const auto* event = static_cast<const XEvent*>(xevent);
  if (!gate->withdrawing_) return GDK_FILTER_CONTINUE;
  GdkDisplay* display = gdk_window_get_display(gate->filtered_);
  const bool state_changed =
      event->type == PropertyNotify &&
      event->xproperty.atom == gdk_x11_get_xatom_by_name_for_display(display, "WM_STATE");
  // A new Normal state is the manager still taking in a map sent just before the hide; a manager
  // that never wrote one lets the window go by handing it back to the root.
  if ((state_changed || event->type == ReparentNotify) && let_go(gate->filtered_))
    gate->withdrawn();
  return GDK_FILTER_CONTINUE;
}

gboolean MapGate::on_give_up(gpointer self) {
  auto* gate = static_cast<MapGate*>(self);
  gate->give_up_ = 0;
  trace("window manager did not confirm the withdrawal; mapping anyway");
  gate->withdrawn();
  return G_SOURCE_REMOVE;
}

void MapGate::withdrawn() {
  withdrawing_ = false;
  if (give_up_) {
    g_source_remove(give_up_);
    give_up_ = 0;
  }
  // Mapped from the main loop rather than from inside the toolkit's event filter, which the
  // map's own round trips to the server would run into.
  if (held_ && !run_held_) run_held_ = g_idle_add(&MapGate::on_run_held, this);
}

gboolean MapGate::on_run_held(gpointer self) {
  auto* gate = static_cast<MapGate*>(self);
  gate->run_held_ = 0;
  if (auto held = std::exchange(gate->held_, nullptr)) {
    trace("window manager has withdrawn the window; mapping");
    held();
    gate->watch_mapped(std::move(held));
  }
  return G_SOURCE_REMOVE;
}

void MapGate::watch_mapped(std::function<void()> map) {
  stop_watching();
  if (!window_manager_running()) return;
  watched_ = std::move(map);
  checks_left_ = kMappedChecks;
  check_mapped_ = g_timeout_add(kCheckMappedMs, &MapGate::on_check_mapped, this);
}

void MapGate::stop_watching() {
  if (check_mapped_) g_source_remove(check_mapped_);
  check_mapped_ = 0;
  watched_ = nullptr;
}

gboolean MapGate::on_check_mapped(gpointer self) {
  auto* gate = static_cast<MapGate*>(self);
  GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(gate->window_));
  // The toolkit counts the window shown from its own map request on, and so does its own idea
  // of the window's state; only the server says whether the manager really put it on screen.
  const bool lost = window && GDK_IS_X11_WINDOW(window) &&
                    gtk_widget_get_visible(GTK_WIDGET(gate->window_)) && unmapped(window);
  if (!lost || --gate->checks_left_ < 0) {
    gate->check_mapped_ = 0;
    gate->watched_ = nullptr;
    return G_SOURCE_REMOVE;
  }
  trace("window manager lost the map; mapping again");
  // The toolkit would not send a map for a window it counts as mapped.
  XMapWindow(GDK_WINDOW_XDISPLAY(window), GDK_WINDOW_XID(window));
  if (gate->watched_) gate->watched_();
  return G_SOURCE_CONTINUE;
}

}  // namespace rv::host
