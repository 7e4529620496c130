#include "host/windows.h"

#include <cstring>
#include <optional>
#include <utility>

#include "core/commands.h"
#include "host/main_thread.h"
#include "host/page_api.h"
#include "host/page_json.h"
#include "host/trace.h"

namespace rv::host {
namespace {

constexpr GdkRGBA kWindowBackground{16 / 255.0, 17 / 255.0, 20 / 255.0, 1.0};

bool is_own_page(const char* uri) {
  const size_t n = std::strlen(kPageOrigin);
  return uri && std::strncmp(uri, kPageOrigin, n) == 0 && (uri[n] == '/' || uri[n] == '\0');
}

struct ChannelData {
  WindowRegistry* registry;
  std::string label;
  WebKitWebView* view = nullptr;
  std::function<void(PageMessage)>* on_message;
};

// The length of a string value in UTF-16 units, asked of the engine without copying the text out.
double string_length(JSCValue* value) {
  JSCValue* length = jsc_value_object_get_property(value, "length");
  const double units = length != nullptr ? jsc_value_to_double(length) : 0;
  if (length != nullptr) g_object_unref(length);
  return units;
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer data) {
  assert_main_thread();
  auto* channel = static_cast<ChannelData*>(data);
  PageMessage message;
  message.window_label = channel->label;
  message.local_page = channel->view && is_own_page(webkit_web_view_get_uri(channel->view));
  // Copying a string out of the engine and parsing it held the main thread for seconds at tens of
  // megabytes, and the engine's own copy crashed the program at 100 MB: a message too long to be
  // a command is told by its length and never copied. Each UTF-16 unit is at least one UTF-8 byte.
  if (jsc_value_is_string(value) && string_length(value) > kMaxPageMessageBytes) {
    message.too_long = true;
  } else if (jsc_value_is_string(value)) {
    gchar* text = jsc_value_to_string(value);
    message.text = text;
    g_free(text);
  }
  // The engine turns messages into values, and takes answer values, in one script context of
  // its own that it drops after ten idle seconds and makes anew on the next use; an answer value
  // must be made in the context current when it is given. A reference kept for a later answer (a
  // fetch answered seconds later) kept a dropped context, and its script engine, alive beside
  // the engine's next one until our side released it, and the program crashed releasing engines.
  // So only an answer given while the message is handled is a value; a later one travels as the
  // error text, which needs no script context on this side, and the page's API reads either.
  struct Answer {
    WebKitScriptMessageReply* reply;
    JSCContext* context;  // only while the message is being handled
    ~Answer() { webkit_script_message_reply_unref(reply); }
  };
  std::shared_ptr<Answer> answer(
      new Answer{webkit_script_message_reply_ref(reply), jsc_value_get_context(value)});
  message.reply = [answer](const std::string& reply_json) {
    if (!answer->context) {
      webkit_script_message_reply_return_error_message(answer->reply, reply_json.c_str());
      return;
    }
    JSCValue* made = jsc_value_new_string(answer->context, reply_json.c_str());
    webkit_script_message_reply_return_value(answer->reply, made);
    g_object_unref(made);
  };
  (*channel->on_message)(std::move(message));
  answer->context = nullptr;
  return TRUE;
}

// Pages stay on the program's own origin: no navigation elsewhere, no new windows.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    if (!is_own_page(webkit_uri_request_get_uri(request))) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

const char* termination_reason_text(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "exceeded its memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      return "was terminated";
  }
  return "ended";
}

void set_if_present(GObject* object, const char* property, gboolean value) {
  if (g_object_class_find_property(G_OBJECT_GET_CLASS(object), property))
    g_object_set(object, property, value, nullptr);
}

// The engine aligns a hidden page's timers to whole seconds, which stretches each 15 s period of
// the metadata loop to 16 s once the popup has been hidden. The pages keep only a few slow
// timers, so the alignment saves next to nothing.
void keep_hidden_page_timers_on_time(WebKitSettings* settings) {
#if WEBKIT_CHECK_VERSION(2, 42, 0)
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    if (g_strcmp0(webkit_feature_get_identifier(feature), "HiddenPageDOMTimerThrottling") == 0) {
      webkit_settings_set_feature_enabled(settings, feature, FALSE);
    }
  }
  webkit_feature_list_unref(features);
#else
  (void)settings;
#endif
}

}  // namespace

WindowRegistry::WindowRegistry(WebKitWebContext* context, std::vector<std::string> page_api_scripts,
                               std::function<void(PageMessage)> on_message)
    : WindowRegistry([context] { return context; }, std::move(page_api_scripts),
                     std::move(on_message)) {}

WindowRegistry::WindowRegistry(std::function<WebKitWebContext*()> engine,
                               std::vector<std::string> page_api_scripts,
                               std::function<void(PageMessage)> on_message)
    : engine_(std::move(engine)),
      scripts_(std::move(page_api_scripts)),
      on_message_(std::move(on_message)) {}

// Made with the first view: the first settings object sets up the whole web engine, a good part
// of its start.
WebKitSettings* WindowRegistry::settings() {
  if (settings_) return settings_.get();
  settings_ = GObjectPtr<WebKitSettings>(webkit_settings_new());
  WebKitSettings* s = settings_.get();
  // Compositing costs the web process tens of megabytes for pages this small.
  webkit_settings_set_hardware_acceleration_policy(s, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_enable_developer_extras(s, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(s, FALSE);
  webkit_settings_set_media_playback_requires_user_gesture(s, FALSE);
  // With script access on, any page could read the desktop's clipboard whenever it liked. Off,
  // reads are refused and a write is allowed only within the user's gesture: the copy button's.
  webkit_settings_set_javascript_can_access_clipboard(s, FALSE);
  set_if_present(G_OBJECT(s), "enable-media-session", TRUE);
  set_if_present(G_OBJECT(s), "enable-back-forward-navigation-gestures", FALSE);
  keep_hidden_page_timers_on_time(s);
  return s;
}

WindowRegistry::~WindowRegistry() {
  for (auto& [label, w] : windows_) {
    stop_load_watch(*w);
    if (w->window) g_signal_handlers_disconnect_by_data(w->window, this);
    if (w->view) g_signal_handlers_disconnect_by_data(w->view, this);
  }
}

WebKitWebView* WindowRegistry::new_view(WebKitUserContentManager* content) {
  WebKitWebsitePolicies* policies =
      webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
  GObject* view;
  if (first_view_) {
    // A related view runs in the first view's web process: one process for the whole program.
    view = G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", first_view_,
                                 "user-content-manager", content, "website-policies", policies,
                                 "settings", settings(), nullptr));
  } else {
    view = G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", engine_(),
                                 "user-content-manager", content, "website-policies", policies,
                                 "settings", settings(), nullptr));
  }
  g_object_unref(policies);
  return WEBKIT_WEB_VIEW(view);
}

Status WindowRegistry::create(const WindowSpec& spec) {
  assert_main_thread();
  if (windows_.count(spec.label))
    return Error{"a window with label `" + spec.label + "` already exists"};
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* win = GTK_WINDOW(window);
  gtk_window_set_title(win, std::string(STATION_NAME).c_str());
  gtk_window_set_default_size(win, static_cast<int>(spec.width), static_cast<int>(spec.height));
  gtk_widget_set_size_request(window, static_cast<int>(spec.width), static_cast<int>(spec.height));
  gtk_window_set_resizable(win, FALSE);
  gtk_window_set_decorated(win, FALSE);
  gtk_window_set_keep_above(win, TRUE);
  gtk_window_set_skip_taskbar_hint(win, TRUE);
  gtk_window_set_skip_pager_hint(win, TRUE);
  gtk_window_set_accept_focus(win, spec.focus);
  gtk_window_set_focus_on_map(win, spec.focus);
  gtk_window_set_type_hint(
      win, spec.focus ? GDK_WINDOW_TYPE_HINT_DIALOG : GDK_WINDOW_TYPE_HINT_NOTIFICATION);
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, "window { background-color: #101114; }", -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
  gtk_widget_realize(window);

  auto record = std::make_unique<HostWindow>();
  record->label = spec.label;
  record->window = win;
  record->focusable = spec.focus;
  record->page_uri = std::string(kPageOrigin) + "/" + spec.page;
  record->map_gate = std::make_unique<MapGate>(win);
  HostWindow& made = *record;
  windows_[spec.label] = std::move(record);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus_change), this);
  g_signal_connect(window, "focus-out-event", G_CALLBACK(on_focus_change), this);
  if (held_) {
    waiting_.push_back(spec);
    return {};
  }
  return attach_page(made, spec);
}

void WindowRegistry::start_pages() {
  assert_main_thread();
  if (!held_) return;
  held_ = false;
  const std::vector<WindowSpec> waiting = std::move(waiting_);
  waiting_.clear();
  for (const WindowSpec& spec : waiting) {
    HostWindow* w = find(spec.label);
    if (w == nullptr) continue;  // closed before its page came
    // The set-up that created the window has long returned; a page that cannot be made leaves
    // its window empty, as a page that fails to load does.
    (void)attach_page(*w, spec);
  }
}

Status WindowRegistry::attach_page(HostWindow& record, const WindowSpec& spec) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  for (const auto& source : scripts_) {
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(
          content, kCommandHandlerName, nullptr)) {
    g_object_unref(content);
    return Error{"cannot register the command channel"};
  }
  auto* channel = new ChannelData{this, spec.label, nullptr, &on_message_};
  g_signal_connect_data(
      content, "script-message-with-reply-received::rvhost", G_CALLBACK(on_script_message), channel,
      [](gpointer d, GClosure*) { delete static_cast<ChannelData*>(d); }, GConnectFlags(0));

  WebKitWebView* view = new_view(content);
  g_object_unref(content);
  channel->view = view;
  if (!first_view_) first_view_ = view;
  webkit_web_view_set_background_color(view, &kWindowBackground);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
  gtk_container_add(GTK_CONTAINER(record.window), GTK_WIDGET(view));
  gtk_widget_show(GTK_WIDGET(view));
  if (spec.focus) gtk_widget_grab_focus(GTK_WIDGET(view));
  record.view = view;

  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
  load_page(record, 0);
  return {};
}

HostWindow* WindowRegistry::find(const std::string& label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

std::vector<HostWindow*> WindowRegistry::all() {
  std::vector<HostWindow*> out;
  for (auto& [label, w] : windows_) out.push_back(w.get());
  return out;
}

Status WindowRegistry::add_listener(const std::string& label,
                                    std::function<void(const WindowEvent&)> listener) {
  HostWindow* w = find(label);
  if (!w) return Error{"window not found"};
  w->listeners.push_back(std::move(listener));
  return {};
}

void WindowRegistry::deliver(GtkWidget* widget, const WindowEvent& event) {
  for (auto& [label, w] : windows_) {
    if (GTK_WIDGET(w->window) != widget) continue;
    auto listeners = w->listeners;  // a listener may add another
    for (auto& l : listeners) l(event);
    return;
  }
}

gboolean WindowRegistry::on_focus_change(GtkWidget* widget, GdkEventFocus* event, gpointer self) {
  assert_main_thread();
  WindowEvent e;
  e.kind = WindowEvent::Kind::Focused;
  e.focused = event->in != 0;
  for (const auto& [label, w] : static_cast<WindowRegistry*>(self)->windows_) {
    if (GTK_WIDGET(w->window) != widget) continue;
    // While a show waits for the manager to withdraw the window, the focus it gives or takes
    // belongs to the mapping being withdrawn, not to the show: a focus-out from there would
    // auto-hide the popup the user has just shown whenever its new focus comes late.
    const bool stale = w->map_gate && w->map_gate->holding();
    trace("window " + label + ": focus " + (e.focused ? "in" : "out") +
          (stale ? " of the window being withdrawn; ignored" : ""));
    if (stale) return FALSE;
  }
  static_cast<WindowRegistry*>(self)->deliver(widget, e);
  return FALSE;
}

void WindowRegistry::on_web_process_terminated(WebKitWebView* view,
                                               WebKitWebProcessTerminationReason reason,
                                               gpointer self) {
  assert_main_thread();
  auto* registry = static_cast<WindowRegistry*>(self);
  for (auto& [label, w] : registry->windows_) {
    if (w->view != view) continue;
    // Nothing brings a page back by itself: the view would stay an empty rectangle for ever.
    // A reload would start a web process of its own for each view; loading the page anew puts
    // the views in one process again, as their relation did when they were made.
    registry->load_page(*w, 0);
    const std::string ended = label;
    if (registry->on_web_process_ended)
      registry->on_web_process_ended(ended, termination_reason_text(reason));
    return;
  }
}

struct WindowRegistry::LoadWatch {
  WindowRegistry* registry;
  std::string label;
};

// On a busy machine the engine now and then leaves a page's first load unfinished for good, with
// no failure told, and the player never starts. Asking for the page again gets it; each bound is
// far above a slow start's load, so a load that is only slow is left to finish.
void WindowRegistry::load_page(HostWindow& w, unsigned attempt) {
  stop_load_watch(w);
  w.load_attempt = attempt;
  if (attempt == 0) trace("page " + w.label + ": loading");
  webkit_web_view_load_uri(w.view, w.page_uri.c_str());
  const std::optional<std::chrono::milliseconds> bound = page_load_bound(load_watch_, attempt);
  if (!bound) return;
  w.load_watch = g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(bound->count()),
                                    on_load_overdue, new LoadWatch{this, w.label},
                                    [](gpointer d) { delete static_cast<LoadWatch*>(d); });
}

void WindowRegistry::stop_load_watch(HostWindow& w) {
  if (w.load_watch != 0) g_source_remove(std::exchange(w.load_watch, 0));
}

gboolean WindowRegistry::on_load_overdue(gpointer data) {
  assert_main_thread();
  auto* watch = static_cast<LoadWatch*>(data);
  HostWindow* w = watch->registry->find(watch->label);
  if (w == nullptr) return G_SOURCE_REMOVE;
  w->load_watch = 0;
  const unsigned next = w->load_attempt + 1;
  if (!page_load_bound(watch->registry->load_watch_, next)) {
    trace("page " + w->label + ": never loaded; no more retries");
    return G_SOURCE_REMOVE;
  }
  const auto waited = page_load_bound(watch->registry->load_watch_, w->load_attempt)->count();
  trace("page " + w->label + ": not loaded after " + std::to_string(waited) +
        " ms; loading it again");
  watch->registry->load_page(*w, next);
  return G_SOURCE_REMOVE;
}

void WindowRegistry::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
  // A load given up for the next one may still report its end after the next has begun.
  if (event != WEBKIT_LOAD_FINISHED || webkit_web_view_is_loading(view)) return;
  for (auto& [label, w] : static_cast<WindowRegistry*>(self)->windows_) {
    if (w->view != view) continue;
    stop_load_watch(*w);
    trace("page " + label + ": loaded");
    return;
  }
}

void WindowRegistry::on_destroy(GtkWidget* widget, gpointer self) {
  assert_main_thread();
  static_cast<WindowRegistry*>(self)->forget(widget);
}

void WindowRegistry::forget(GtkWidget* widget) {
  WindowEvent e;
  e.kind = WindowEvent::Kind::Destroyed;
  deliver(widget, e);
  for (auto it = windows_.begin(); it != windows_.end(); ++it) {
    if (GTK_WIDGET(it->second->window) != widget) continue;
    if (first_view_ == it->second->view) first_view_ = nullptr;
    stop_load_watch(*it->second);
    windows_.erase(it);
    break;
  }
  if (windows_.empty() && on_last_window_closed) on_last_window_closed();
}

}  // namespace rv::host
