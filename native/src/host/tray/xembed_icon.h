#pragma once

#include <gtk/gtk.h>

#include <memory>
#include <optional>
#include <string>

#include "core/result.h"
#include "host/tray/gobject_ptr.h"
#include "host/tray/gtk_menu_view.h"
#include "host/tray/tray_backend.h"

namespace rv::host::tray {

// Whether a system tray owns the default screen's tray selection (an XEmbed notification area
// that takes status icons in). False without an X11 display.
// Whether the display is an X server, the only kind with system trays; true without a display.
bool x11_display();
bool system_tray_present();

// The tray icon as an XEmbed status icon, for notification areas without a
// StatusNotifierWatcher. Main thread only.
//
// Pointer presence: the status icon has no enter or leave signal; the only sign of a pointer
// over it is the tooltip query, which comes once the pointer rests there. From that moment the
// pointer is followed against the icon's rectangle until it leaves, which gives Enter, Move and
// Leave (Enter thus comes late, when the tooltip would show).
class XEmbedIcon final : public TrayBackend {
 public:
  static Result<std::unique_ptr<XEmbedIcon>> create(TrayConfig config, TrayHandlers handlers);
  ~XEmbedIcon() override;
  XEmbedIcon(const XEmbedIcon&) = delete;
  XEmbedIcon& operator=(const XEmbedIcon&) = delete;

  TrayService::BackendKind kind() const override { return TrayService::BackendKind::XEmbed; }
  void set_tooltip(const std::string& text) override;
  void set_tooltip_shown(bool shown) override;
  std::optional<TrayRect> icon_rect() override;
  GtkStatusIcon* status_icon() const { return icon_.get(); }

 private:
  XEmbedIcon(TrayConfig config, TrayHandlers handlers);
  void connect_signals();
  std::optional<TrayRect> query_geometry() const;
  void ask_geometry_again();
  TrayEvent event_for(PhysicalPoint cursor);
  bool on_button(const GdkEventButton& event);
  void on_query_tooltip();
  bool follow_pointer();
  void stop_following();
  void popup_menu(const GdkEventButton& event);

  static gboolean on_button_event(GtkStatusIcon*, GdkEventButton* event, gpointer self);
  static gboolean on_query_tooltip_cb(GtkStatusIcon*, gint, gint, gboolean, GtkTooltip*,
                                      gpointer self);
  static gboolean on_size_changed(GtkStatusIcon*, gint, gpointer self);
  static void on_embedded_changed(GObject*, GParamSpec*, gpointer self);
  static gboolean on_geometry_timer(gpointer self);
  static gboolean on_pointer_timer(gpointer self);

  TrayConfig config_;
  TrayHandlers handlers_;
  GObjectPtr<GtkStatusIcon> icon_;
  std::unique_ptr<GtkMenuView> menu_;
  SignalConnection press_;
  SignalConnection release_;
  SignalConnection query_tooltip_;
  SignalConnection size_changed_;
  SignalConnection embedded_;
  std::optional<TrayRect> last_rect_;  // the last rectangle of a real size the icon reported
  guint geometry_timer_ = 0;
  int geometry_tries_left_ = 0;
  guint pointer_timer_ = 0;
  std::optional<PhysicalPoint> pointer_;  // set while the pointer is over the icon
};

}  // namespace rv::host::tray
