#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/page_load.h"
#include "core/platform.h"
#include "core/result.h"
#include "host/gobject_ptr.h"
#include "host/map_gate.h"

namespace rv::host {

// The origin every page of the program is served from.
inline constexpr const char* kPageScheme = "velkaroth";
inline constexpr const char* kPageOrigin = "velkaroth://app";

// A page's command as it arrives: the calling window, whether its page is one of ours, the JSON
// text it sent, and one way to answer.
struct PageMessage {
  std::string window_label;
  bool local_page = false;
  std::string text;
  std::function<void(const std::string& reply_json)> reply;
  // The page sent a string longer than any command may be; text stays empty.
  bool too_long = false;
};

struct HostWindow {
  std::string label;
  GtkWindow* window = nullptr;  // owned by GTK while it is not destroyed
  WebKitWebView* view = nullptr;
  std::string page_uri;  // the view's page; it never navigates elsewhere
  bool focusable = true;
  std::unique_ptr<MapGate> map_gate;
  std::vector<std::function<void(const WindowEvent&)>> listeners;
  guint load_watch = 0;       // the source that asks for the page again if its load never ends
  unsigned load_attempt = 0;  // which load of the page is being watched (0: the first)
};

// The program's windows by label, each with its web view, page API scripts and command channel.
// Main thread only.
class WindowRegistry {
 public:
  // `engine` gives the web context; it is asked when the first web view is made.
  WindowRegistry(std::function<WebKitWebContext*()> engine,
                 std::vector<std::string> page_api_scripts,
                 std::function<void(PageMessage)> on_message);
  WindowRegistry(WebKitWebContext* context, std::vector<std::string> page_api_scripts,
                 std::function<void(PageMessage)> on_message);
  ~WindowRegistry();

  Status create(const WindowSpec& spec);
  // While held, a window is made at once but its web view and page wait for `start_pages`, which
  // makes them in the order the windows were created. Starting the engine takes most of a second;
  // holding it lets the tray show first.
  void hold_pages() { held_ = true; }
  void start_pages();
  bool pages_held() const { return held_; }
  // How long a load may stay unfinished before the page is loaded again; set before the pages.
  void watch_page_loads(const PageLoadWatch& watch) { load_watch_ = watch; }
  HostWindow* find(const std::string& label);
  std::vector<HostWindow*> all();
  Status add_listener(const std::string& label, std::function<void(const WindowEvent&)> listener);

  // Called when the last window is gone (closed by the window manager, for instance).
  std::function<void()> on_last_window_closed;
  // Called when a window's web view lost its web process, after its page was asked to load
  // again; the reason is a short text for the log.
  std::function<void(const std::string& label, const std::string& reason)> on_web_process_ended;

 private:
  WebKitSettings* settings();
  WebKitWebView* new_view(WebKitUserContentManager* content);
  Status attach_page(HostWindow& record, const WindowSpec& spec);
  static void on_destroy(GtkWidget* widget, gpointer self);
  static gboolean on_focus_change(GtkWidget* widget, GdkEventFocus* event, gpointer self);
  static void on_web_process_terminated(WebKitWebView* view,
                                        WebKitWebProcessTerminationReason reason, gpointer self);
  void forget(GtkWidget* widget);
  struct LoadWatch;
  void load_page(HostWindow& w, unsigned attempt);
  static void stop_load_watch(HostWindow& w);
  static gboolean on_load_overdue(gpointer watch);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  void deliver(GtkWidget* widget, const WindowEvent& event);

  std::function<WebKitWebContext*()> engine_;
  std::vector<std::string> scripts_;
  std::function<void(PageMessage)> on_message_;
  GObjectPtr<WebKitSettings> settings_;
  std::map<std::string, std::unique_ptr<HostWindow>> windows_;
  WebKitWebView* first_view_ = nullptr;  // later views share its web process
  bool held_ = false;
  std::vector<WindowSpec> waiting_;  // windows whose page waits for start_pages, in creation order
  PageLoadWatch load_watch_ = kPageLoadWatch;
};

}  // namespace rv::host
