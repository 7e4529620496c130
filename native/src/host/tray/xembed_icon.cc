/*
 * Shows the tray icon as a deprecated GtkStatusIcon and turns its GTK signals into TrayEvents for
 * the handlers. create builds the icon with its picture, tooltip, title and optional menu view,
 * connects the signals, makes it visible and starts polling its geometry. The poll repeats every
 * 250 ms until GTK reports a rectangle wider and taller than 1 pixel, and restarts whenever the
 * icon's size or embedding changes; the last good rectangle is kept in last_rect_. A tooltip query
 * starts a 100 ms pointer poll that reports Enter, Move and Leave, and button events become
 * clicks, with the menu popped up on release. The destructor removes both timers before the
 * signals, so no callback reaches a freed icon.
 */
#include "host/tray/xembed_icon.h"

#include <gdk/gdkx.h>

#include <cmath>
#include <string>

#include "host/main_thread.h"
#include "host/tray/pointer.h"
#include "host/tray/tray_picture.h"

// GtkStatusIcon is deprecated, and it is still the one way to an XEmbed notification area.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

namespace rv::host::tray {
namespace {

// Right after embedding the icon reports a 1 x 1 rectangle until the tray has laid it out.
constexpr guint kGeometryRetryMs = 250;
// With a 250 ms period, 20 tries give up after about 5 s without a real size.
constexpr int kGeometryTries = 20;
constexpr guint kPointerPollMs = 100;

// GDK numbers buttons 1, 2 and 3 as left, middle and right; any other button (a side button, say)
// gives none, so on_button declines it and GTK goes on handling the event.
std::optional<MouseButton> button_of(guint button) {
  switch (button) {
    case 1:
      return MouseButton::Left;
    case 2:
      return MouseButton::Middle;
    case 3:
      return MouseButton::Right;
    default:
      return std::nullopt;
  }
}

// Half-open test: with position (10, 20) and size 24 x 24, x from 10 to 33 is inside and 34 is
// not. The rectangle must hold the physical variants, as query_geometry builds them.
bool contains(const TrayRect& rect, PhysicalPoint point) {
  const auto& pos = std::get<PhysicalPosition>(rect.position);
  const auto& size = std::get<PhysicalSize>(rect.size);
  return point.x >= pos.x && point.y >= pos.y &&
         point.x < pos.x + static_cast<double>(size.width) &&
         point.y < pos.y + static_cast<double>(size.height);
}

}  // namespace

bool x11_display() {
  GdkDisplay* display = gdk_display_get_default();
  return display == nullptr || GDK_IS_X11_DISPLAY(display);
}

// Reads the owner of the tray selection for the default screen, e.g. "_NET_SYSTEM_TRAY_S0" on
// screen 0; no owner means no tray to embed into.
bool system_tray_present() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return false;
  Display* xdisplay = gdk_x11_display_get_xdisplay(display);
  const std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(xdisplay));
  const Atom atom = gdk_x11_get_xatom_by_name_for_display(display, selection.c_str());
  return XGetSelectionOwner(xdisplay, atom) != None;
}

XEmbedIcon::XEmbedIcon(TrayConfig config, TrayHandlers handlers)
    : config_(std::move(config)), handlers_(std::move(handlers)) {}

// The constructor is private, so the object is made with new rather than make_unique. It fails
// only without a display or when GTK gives no status icon.
Result<std::unique_ptr<XEmbedIcon>> XEmbedIcon::create(TrayConfig config, TrayHandlers handlers) {
  if (gdk_display_get_default() == nullptr) {
    return Error{"no display for the tray icon and no StatusNotifierWatcher on the session bus"};
  }
  std::unique_ptr<XEmbedIcon> icon(new XEmbedIcon(std::move(config), std::move(handlers)));
  GObjectPtr<GdkPixbuf> pixbuf;
  if (icon->config_.icon) pixbuf = pixbuf_from_picture(*icon->config_.icon);
  // A picture that cannot be shown leaves the icon without one.
  icon->icon_ = GObjectPtr<GtkStatusIcon>(pixbuf ? gtk_status_icon_new_from_pixbuf(pixbuf.get())
                                                 : gtk_status_icon_new());
  if (!icon->icon_) return Error{"cannot create the tray icon"};
  gtk_status_icon_set_tooltip_text(icon->icon_.get(), icon->config_.tooltip.c_str());
  // The text is set first because setting it turns the tooltip on again.
  if (!icon->config_.tooltip_shown) gtk_status_icon_set_has_tooltip(icon->icon_.get(), FALSE);
  const std::string& tooltip = icon->config_.tooltip;
  // The title is the tooltip's first line: "Radio\nPlaying" gives "Radio"; a tooltip without a
  // newline is used whole.
  gtk_status_icon_set_title(icon->icon_.get(), tooltip.substr(0, tooltip.find('\n')).c_str());
  if (icon->config_.menu) {
    // The menu callback holds a raw pointer; menu_ is owned by the icon and reset in its
    // destructor, so the callback cannot outlive it.
    icon->menu_ = std::make_unique<GtkMenuView>(
        icon->config_.menu,
        [raw = icon.get()](const std::string& id) { raw->handlers_.menu_event(id); });
  }
  // Signals are connected before the icon is made visible, so size or embedding notifications
  // caused by showing it are seen.
  icon->connect_signals();
  gtk_status_icon_set_visible(icon->icon_.get(), TRUE);
  // Right after creation the geometry is still 1 x 1, so it is polled until the tray lays the icon
  // out.
  icon->ask_geometry_again();
  return icon;
}

// Each handler gets this as its data; the SignalConnection members let the destructor cut them
// before this is freed. Press and release share one handler, which tells them apart by event type.
void XEmbedIcon::connect_signals() {
  GtkStatusIcon* icon = icon_.get();
  press_ = SignalConnection(
      icon, g_signal_connect(icon, "button-press-event", G_CALLBACK(on_button_event), this));
  release_ = SignalConnection(
      icon, g_signal_connect(icon, "button-release-event", G_CALLBACK(on_button_event), this));
  query_tooltip_ = SignalConnection(
      icon, g_signal_connect(icon, "query-tooltip", G_CALLBACK(on_query_tooltip_cb), this));
  size_changed_ = SignalConnection(
      icon, g_signal_connect(icon, "size-changed", G_CALLBACK(on_size_changed), this));
  embedded_ = SignalConnection(
      icon, g_signal_connect(icon, "notify::embedded", G_CALLBACK(on_embedded_changed), this));
}

// Timers go first, then the signals, then the icon is hidden before the menu and icon are
// released.
XEmbedIcon::~XEmbedIcon() {
  if (geometry_timer_ != 0) g_source_remove(geometry_timer_);
  if (pointer_timer_ != 0) g_source_remove(pointer_timer_);
  press_.disconnect();
  release_.disconnect();
  query_tooltip_.disconnect();
  size_changed_.disconnect();
  embedded_.disconnect();
  if (icon_) gtk_status_icon_set_visible(icon_.get(), FALSE);
  menu_.reset();
}

void XEmbedIcon::set_tooltip(const std::string& text) {
  gtk_status_icon_set_tooltip_text(icon_.get(), text.c_str());
  // Setting a text turns the tooltip on again.
  if (!config_.tooltip_shown) gtk_status_icon_set_has_tooltip(icon_.get(), FALSE);
}

void XEmbedIcon::set_tooltip_shown(bool shown) {
  // Kept in config_ so that a later set_tooltip keeps the tooltip off.
  config_.tooltip_shown = shown;
  gtk_status_icon_set_has_tooltip(icon_.get(), shown ? TRUE : FALSE);
  // A tooltip already up goes when GTK asks again and finds none. Without the tooltip query the
  // pointer is not followed over the icon meanwhile (no Enter, Move or Leave).
  if (!shown) gtk_tooltip_trigger_tooltip_query(gdk_display_get_default());
}

// Gives none when GTK has no geometry or reports the 1-pixel placeholder. The scale is read at the
// rectangle's centre: area (100, 0) 24 x 24 at scale 2 becomes (200, 0) 48 x 48.
std::optional<TrayRect> XEmbedIcon::query_geometry() const {
  GdkRectangle area{};
  if (!gtk_status_icon_get_geometry(icon_.get(), nullptr, &area, nullptr)) return std::nullopt;
  if (area.width <= 1 || area.height <= 1) return std::nullopt;
  // GDK gives application pixels; the program works in physical ones.
  const int scale = scale_factor_at(area.x + area.width / 2, area.y + area.height / 2);
  return TrayRect{PhysicalPosition{area.x * scale, area.y * scale},
                  PhysicalSize{static_cast<uint32_t>(area.width * scale),
                               static_cast<uint32_t>(area.height * scale)}};
}

std::optional<TrayRect> XEmbedIcon::icon_rect() {
  // A failed read keeps the last real rectangle rather than dropping to none.
  if (auto rect = query_geometry()) last_rect_ = rect;
  return last_rect_;
}

// Each call grants a fresh 20 tries, but a running timer is kept, so bursts of signals share one
// poll.
void XEmbedIcon::ask_geometry_again() {
  geometry_tries_left_ = kGeometryTries;
  if (geometry_timer_ == 0) {
    geometry_timer_ = g_timeout_add(kGeometryRetryMs, &XEmbedIcon::on_geometry_timer, this);
  }
}

gboolean XEmbedIcon::on_geometry_timer(gpointer self) {
  assert_main_thread();
  auto* icon = static_cast<XEmbedIcon*>(self);
  if (auto rect = icon->query_geometry()) icon->last_rect_ = rect;
  // Stops as soon as a real-size rectangle is read or the tries run out.
  if (icon->query_geometry() || --icon->geometry_tries_left_ <= 0) {
    icon->geometry_timer_ = 0;
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}

gboolean XEmbedIcon::on_size_changed(GtkStatusIcon*, gint, gpointer self) {
  assert_main_thread();
  static_cast<XEmbedIcon*>(self)->ask_geometry_again();
  return FALSE;  // let GTK scale the picture to the new size
}

void XEmbedIcon::on_embedded_changed(GObject*, GParamSpec*, gpointer self) {
  assert_main_thread();
  static_cast<XEmbedIcon*>(self)->ask_geometry_again();
}

TrayEvent XEmbedIcon::event_for(PhysicalPoint cursor) {
  TrayEvent event;
  event.cursor = cursor;
  // Without any rectangle, cursor (100.6, 20.2) stands for a 1 x 1 icon at (101, 20).
  if (auto rect = icon_rect()) {
    event.rect = *rect;
  } else {
    // No size known yet: the pixel under the pointer stands for the icon.
    event.rect = TrayRect{PhysicalPosition{static_cast<int32_t>(std::lround(event.cursor.x)),
                                           static_cast<int32_t>(std::lround(event.cursor.y))},
                          PhysicalSize{1, 1}};
  }
  return event;
}

bool XEmbedIcon::on_button(const GdkEventButton& button) {
  const std::optional<MouseButton> which = button_of(button.button);
  if (!which) return false;
  // Root coordinates are application pixels: x_root 50 at scale 2 becomes 100. A double click
  // leaves state unset and follows the second press's Down event. Returning true stops GTK's
  // further handling.
  const int scale =
      scale_factor_at(static_cast<int>(button.x_root), static_cast<int>(button.y_root));
  TrayEvent event = event_for(PhysicalPoint{button.x_root * scale, button.y_root * scale});
  event.button = *which;
  switch (button.type) {
    case GDK_BUTTON_PRESS:
      event.kind = TrayEvent::Kind::Click;
      event.state = ButtonState::Down;
      break;
    case GDK_2BUTTON_PRESS:
      event.kind = TrayEvent::Kind::DoubleClick;
      break;
    case GDK_BUTTON_RELEASE:
      event.kind = TrayEvent::Kind::Click;
      event.state = ButtonState::Up;
      break;
    default:
      return false;  // a triple press means nothing here
  }
  handlers_.icon_event(event);
  // The handler sees the release before the menu opens.
  if (button.type == GDK_BUTTON_RELEASE) popup_menu(button);
  return true;
}

void XEmbedIcon::popup_menu(const GdkEventButton& button) {
  if (!menu_) return;
  // Right button always opens the menu, left only with menu_on_left_click, middle never.
  const bool wanted = button.button == 3 || (button.button == 1 && config_.menu_on_left_click);
  if (wanted) menu_->popup(reinterpret_cast<const GdkEvent*>(&button));
}

gboolean XEmbedIcon::on_button_event(GtkStatusIcon*, GdkEventButton* event, gpointer self) {
  assert_main_thread();
  return static_cast<XEmbedIcon*>(self)->on_button(*event) ? TRUE : FALSE;
}

gboolean XEmbedIcon::on_query_tooltip_cb(GtkStatusIcon*, gint, gint, gboolean keyboard_mode,
                                         GtkTooltip*, gpointer self) {
  assert_main_thread();
  // A keyboard-mode query has no pointer to follow, so it starts nothing.
  if (!keyboard_mode) static_cast<XEmbedIcon*>(self)->on_query_tooltip();
  return FALSE;  // GTK shows the tooltip text itself
}

void XEmbedIcon::on_query_tooltip() {
  if (pointer_) return;  // already followed
  const std::optional<TrayRect> rect = icon_rect();
  const std::optional<PhysicalPoint> point = pointer_position();
  // A query while the pointer is outside the known rectangle, or before any rectangle is known,
  // starts no following.
  if (!rect || !point || !contains(*rect, *point)) return;
  pointer_ = point;
  TrayEvent event = event_for(*point);
  event.kind = TrayEvent::Kind::Enter;
  pointer_timer_ = g_timeout_add(kPointerPollMs, &XEmbedIcon::on_pointer_timer, this);
  handlers_.icon_event(event);
}

gboolean XEmbedIcon::on_pointer_timer(gpointer self) {
  assert_main_thread();
  return static_cast<XEmbedIcon*>(self)->follow_pointer() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

// Returns false to end the poll. Leave takes the last followed point when the pointer cannot be
// read and an empty rectangle when none is known. Move is sent only when the position changed, so
// a resting pointer sends nothing.
bool XEmbedIcon::follow_pointer() {
  const std::optional<TrayRect> rect = icon_rect();
  const std::optional<PhysicalPoint> point = pointer_position();
  TrayEvent event;
  event.rect = rect.value_or(TrayRect{});
  if (!rect || !point || !contains(*rect, *point)) {
    event.kind = TrayEvent::Kind::Leave;
    event.cursor = point.value_or(*pointer_);
    stop_following();
    handlers_.icon_event(event);
    return false;
  }
  if (point->x != pointer_->x || point->y != pointer_->y) {
    pointer_ = point;
    event.kind = TrayEvent::Kind::Move;
    event.cursor = *point;
    handlers_.icon_event(event);
  }
  return true;
}

void XEmbedIcon::stop_following() {
  pointer_.reset();
  // Called from the timer's own callback, so the source is not removed here; zeroing the id keeps
  // the destructor from removing it again.
  pointer_timer_ = 0;  // the timer ends by returning G_SOURCE_REMOVE
}

}  // namespace rv::host::tray

G_GNUC_END_IGNORE_DEPRECATIONS
