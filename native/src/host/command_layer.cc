#include "host/command_layer.h"

#include "context/app_config.h"
#include "host/main_thread.h"
#include "host/page_json.h"
#include "host/trace.h"

namespace rv::host {
namespace {

std::string reply_text(bool ok, const nlohmann::json& value) {
  nlohmann::json reply{{"ok", ok}};
  reply[ok ? "value" : "error"] = value;
  // Invalid UTF-8 from a page must not end the program: replace what cannot be encoded.
  return reply.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// A reply that is never given would leave the page's promise pending for ever.
Responder make_responder(std::function<void(const std::string&)> reply, const std::string& name) {
  struct Pending {
    std::function<void(const std::string&)> reply;
    std::string name;
    bool answered = false;
    ~Pending() {
      if (!answered && reply) reply(reply_text(false, "command " + name + " was not answered"));
    }
  };
  auto pending = std::make_shared<Pending>();
  pending->reply = std::move(reply);
  pending->name = name;
  return Responder([pending](bool ok, const nlohmann::json& value) {
    pending->answered = true;
    pending->reply(reply_text(ok, value));
  });
}

const nlohmann::json* member(const nlohmann::json& args, const char* key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}

}  // namespace

AccessCheck access_check_for(const context::PagePermissionTable& table) {
  return [&table](const std::string& full, const std::string& label,
                  bool local) -> Result<GrantedScope> {
    // Each window holds one web view under the same label.
    auto permit = context::check_command(table, full, context::CallOrigin{label, label, local});
    if (!permit) return permit.error();
    return GrantedScope{std::move(permit->scope_allow), std::move(permit->scope_deny)};
  };
}

CommandLayer::CommandLayer(WindowRegistry& windows, AccessCheck access)
    : windows_(windows), access_(std::move(access)) {}

bool CommandLayer::valid_event_name(const std::string& name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    bool ok = std::isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

void CommandLayer::handle(PageMessage message) {
  assert_main_thread();
  if (message.too_long || message.text.size() > kMaxPageMessageBytes) {
    message.reply(reply_text(
        false, "command message longer than " + std::to_string(kMaxPageMessageBytes) + " bytes"));
    return;
  }
  const std::optional<nlohmann::json> parsed = parse_page_json(message.text);
  const nlohmann::json* cmd = parsed ? member(*parsed, "cmd") : nullptr;
  if (!cmd || !cmd->is_string()) {
    message.reply(reply_text(false, "invalid command message"));
    return;
  }
  std::string name = cmd->get<std::string>();
  nlohmann::json args = nlohmann::json::object();
  if (const nlohmann::json* a = member(*parsed, "args")) args = *a;
  Responder responder = make_responder(message.reply, name);

  if (name.rfind("plugin:", 0) == 0) {
    handle_plugin(name, std::move(args), message, std::move(responder));
    return;
  }
  if (!args.is_object()) {
    responder.reject("invalid args for command " + name + ": expected an object");
    return;
  }
  CommandRequest request{name, std::move(args), message.window_label, responder};
  if (!handler_ || !handler_(request)) request.responder.reject("command " + name + " not found");
}

void CommandLayer::handle_plugin(const std::string& name, nlohmann::json args,
                                 const PageMessage& message, Responder responder) {
  const size_t bar = name.find('|');
  if (bar == std::string::npos) {
    responder.reject("command " + name + " not found");
    return;
  }
  const std::string plugin = name.substr(7, bar - 7);
  const std::string command = name.substr(bar + 1);
  auto scope = access_ ? access_(name, message.window_label, message.local_page)
                       : Result<GrantedScope>(Error{"Command " + name + " not allowed by ACL"});
  if (!scope) {
    responder.reject(scope.error().message);
    return;
  }
  if (!args.is_object()) {
    responder.reject("invalid args for command " + name + ": expected an object");
    return;
  }
  if (plugin == "event") {
    handle_event_command(command, args, message.window_label, responder);
    return;
  }
  if (plugin == "app" || plugin == "window" || plugin == "webview") {
    handle_app_command(name, command, message.window_label, responder);
    return;
  }
  auto it = plugins_.find(plugin);
  if (it != plugins_.end()) {
    PluginCall call{command,      std::move(args), message.window_label,
                    scope->allow, scope->deny,     responder};
    if (it->second->handle_command(call)) return;
    responder.reject("command " + name + " not found");
    return;
  }
  // Granted, but this host does not carry it out.
  responder.reject("command " + name + " is not supported");
}

void CommandLayer::handle_event_command(const std::string& command, const nlohmann::json& args,
                                        const std::string& label, Responder& responder) {
  const nlohmann::json* event = member(args, "event");
  if (!event || !event->is_string() || !valid_event_name(event->get<std::string>())) {
    responder.reject("invalid args `event` for command " + command +
                     ": expected a valid event name");
    return;
  }
  const std::string name = event->get<std::string>();
  const nlohmann::json* payload = member(args, "payload");
  const nlohmann::json value = payload ? *payload : nlohmann::json(nullptr);
  if (command == "listen") {
    const nlohmann::json* id = member(args, "handler");
    if (!id || !id->is_number_unsigned()) {
      responder.reject("invalid args `handler` for command listen: expected a number");
      return;
    }
    listening_[label][name] += 1;
    trace("page " + label + " listens to " + name);
    responder.resolve(*id);
    if (on_listen) on_listen(label, name);
  } else if (command == "unlisten") {
    auto& events = listening_[label];
    if (auto it = events.find(name); it != events.end() && --it->second <= 0) events.erase(it);
    responder.resolve(nullptr);
  } else if (command == "emit") {
    emit("", name, value);
    responder.resolve(nullptr);
  } else if (command == "emit_to") {
    const nlohmann::json* target = member(args, "target");
    if (!target || !target->is_string()) {
      responder.reject("invalid args `target` for command emit_to: expected a string");
      return;
    }
    emit(target->get<std::string>(), name, value);
    responder.resolve(nullptr);
  } else {
    responder.reject("command plugin:event|" + command + " not found");
  }
}

void CommandLayer::handle_app_command(const std::string& full, const std::string& command,
                                      const std::string& label, Responder& responder) {
  const auto config = context::app_configuration();
  HostWindow* w = windows_.find(label);
  if (command == "name") return responder.resolve(config.product_name);
  if (command == "version") return responder.resolve(config.version);
  if (command == "identifier") return responder.resolve(config.identifier);
  if (command == "title" && w) return responder.resolve(gtk_window_get_title(w->window));
  if (command == "is_visible" && w)
    return responder.resolve(bool(gtk_widget_get_visible(GTK_WIDGET(w->window))));
  if (command == "is_focused" && w) return responder.resolve(bool(gtk_window_is_active(w->window)));
  if (command == "scale_factor" && w)
    return responder.resolve(gtk_widget_get_scale_factor(GTK_WIDGET(w->window)));
  responder.reject("command " + full + " is not supported");
}

bool CommandLayer::listens(const std::string& label, const std::string& event) {
  assert_main_thread();
  auto it = listening_.find(label);
  if (it == listening_.end() || !it->second.count(event)) return false;
  HostWindow* w = windows_.find(label);
  return w != nullptr && w->view != nullptr;
}

Status CommandLayer::emit(const std::string& target_label, const std::string& event,
                          const nlohmann::json& payload) {
  assert_main_thread();
  if (!valid_event_name(event)) return Error{"invalid event name"};
  const std::string text = payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  for (HostWindow* w : windows_.all()) {
    if (!target_label.empty() && w->label != target_label) continue;
    auto it = listening_.find(w->label);
    if (it == listening_.end() || !it->second.count(event) || w->view == nullptr) continue;
    GVariantDict args;
    g_variant_dict_init(&args, nullptr);
    g_variant_dict_insert(&args, "event", "s", event.c_str());
    g_variant_dict_insert(&args, "payload", "s", text.c_str());
    webkit_web_view_call_async_javascript_function(
        w->view, "if (window.__RV_HOST__) window.__RV_HOST__.__deliver(event, payload);", -1,
        g_variant_dict_end(&args), nullptr, nullptr, nullptr, nullptr, nullptr);
  }
  return {};
}

}  // namespace rv::host
