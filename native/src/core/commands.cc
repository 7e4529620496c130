#include "core/commands.h"

#include <array>
#include <optional>

#include "build_config.h"
#include "core/delayed_hides.h"
#include "core/placement.h"
#include "core/popup.h"
#include "core/tooltip.h"
#include "core/web_search.h"

namespace rv {
namespace {

using nlohmann::json;

enum class ArgKind { Any, Text, Boolean };

// The argument under key, or the rejection text naming command, key and what was wrong.
Result<json> read_arg(const CommandRequest& request, const char* key, ArgKind kind) {
  const std::string where =
      std::string("invalid args `") + key + "` for command `" + request.name + "`: ";
  if (!request.args.is_object() || !request.args.contains(key)) {
    return Error{where + "missing required key"};
  }
  const json& value = request.args.at(key);
  if (kind == ArgKind::Text && !value.is_string()) return Error{where + "expected a string"};
  if (kind == ArgKind::Boolean && !value.is_boolean()) return Error{where + "expected a boolean"};
  return value;
}

bool is_titled(const json& value) {
  if (!value.is_object()) return false;
  const auto raw = value.find("raw");
  return raw != value.end() && raw->is_string() && !raw->get_ref<const std::string&>().empty();
}

// Stores the line as the new key; true when it replaced a different, non-empty one. The first
// titled record after start is only stored.
bool replace_track_key(App app, const std::string& line) {
  return app.s().last_track_key.with([&](std::string& key) {
    const bool changed = !key.empty() && key != line;
    key = line;
    return changed;
  });
}

void show_toast(App app) {
  if (is_main_visible(app)) return;
  Platform& p = app.p();
  if (!p.find_window(NOTIFICATION_LABEL)) return;
  position_near_tray(app, NOTIFICATION_LABEL, TOAST_WIDTH, TOAST_HEIGHT, TOAST_MARGIN);
  (void)p.window_show(NOTIFICATION_LABEL);  // best effort; the hide thread still runs
  start_notification_hide(app);
}

void set_metadata(App app, const json& metadata) {
  const std::string line = metadata_display_line(metadata);
  const bool titled = is_titled(metadata);
  app.s().last_metadata.set(metadata);
  update_tray_tooltip(app);
  (void)app.p().emit_all("metadata:update", metadata);  // a page that misses it catches up later
  if (!titled) return;
  if (replace_track_key(app, line)) show_toast(app);
}

void set_player_state(App app, bool is_playing) {
  app.s().is_playing.store(is_playing, std::memory_order_relaxed);
  update_tray_tooltip(app);
  refresh_menu_labels(app);
}

void answer_status(CommandRequest& request, const Status& status) {
  if (status.ok()) {
    request.responder.resolve(nullptr);
  } else {
    request.responder.reject(status.error().message);
  }
}

void open_search(App app, CommandRequest& request) {
  const Result<json> service = read_arg(request, "service", ArgKind::Text);
  if (!service.ok()) return request.responder.reject(service.error().message);
  const Result<json> query = read_arg(request, "query", ArgKind::Text);
  if (!query.ok()) return request.responder.reject(query.error().message);
  const Result<std::string> url = build_search_url(service->get_ref<const std::string&>(),
                                                   query->get_ref<const std::string&>());
  if (!url.ok()) return request.responder.reject(url.error().message);
  answer_status(request, app.p().open_url(*url));
}

void open_site(App app, CommandRequest& request) {
  hide_main_window(app);
  answer_status(request, app.p().open_url(station_home_url()));
}

void run_metadata_command(App app, CommandRequest& request) {
  const Result<json> metadata = read_arg(request, "metadata", ArgKind::Any);
  if (!metadata.ok()) return request.responder.reject(metadata.error().message);
  set_metadata(app, *metadata);
  request.responder.resolve(nullptr);
}

void run_player_state_command(App app, CommandRequest& request) {
  const Result<json> playing = read_arg(request, "isPlaying", ArgKind::Boolean);
  if (!playing.ok()) return request.responder.reject(playing.error().message);
  set_player_state(app, playing->get<bool>());
  request.responder.resolve(nullptr);
}

}  // namespace

std::string metadata_display_line(const json& value) {
  if (!value.is_object()) return {};
  for (const char* key : {"displayLine", "raw"}) {
    const auto it = value.find(key);
    if (it != value.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
      return it->get<std::string>();
    }
  }
  return {};
}

std::string stream_url() {
  return "https://" + std::string(build::kStreamHost) + ":" + std::to_string(build::kStreamPort) +
         "/stream";
}

json page_config() {
  return json{{"appName", STATION_NAME},
              {"fallbackCover", FALLBACK_COVER},
              {"streamUrl", stream_url()},
              {"platform", PAGE_PLATFORM}};
}

bool command_dispatcher(App app, CommandRequest& request) {
  const std::string& name = request.name;
  if (name == "get_config") {
    request.responder.resolve(page_config());
  } else if (name == "get_metadata") {
    request.responder.resolve(app.s().last_metadata.get());
  } else if (name == "set_metadata") {
    run_metadata_command(app, request);
  } else if (name == "set_player_state") {
    run_player_state_command(app, request);
  } else if (name == "show_popup") {
    show_popup_window(app);
    request.responder.resolve(nullptr);
  } else if (name == "open_search") {
    open_search(app, request);
  } else if (name == "open_site") {
    open_site(app, request);
  } else {
    return false;
  }
  return true;
}

}  // namespace rv
