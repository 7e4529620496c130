#include "context/permission_sets.h"

#include <algorithm>
#include <set>

namespace rv::context {

// Generated from native/manifest/permissions.json at configure time.
extern const std::string_view kPermissionManifestJson;

namespace {

std::string hyphenated(std::string_view prefix, std::string_view command) {
  std::string name(prefix);
  for (char c : command) name += (c == '_') ? '-' : c;
  return name;
}

std::vector<nlohmann::json> json_list(const nlohmann::json& value) {
  std::vector<nlohmann::json> out;
  if (value.is_array()) out.assign(value.begin(), value.end());
  return out;
}

Result<PluginPermissions> parse_plugin(const nlohmann::json& entry) {
  PluginPermissions plugin;
  plugin.plugin_key = entry.at("key").get<std::string>();
  plugin.default_set.identifier = "default";
  plugin.default_set.members = entry.at("default").get<std::vector<std::string>>();
  for (const auto& command : entry.at("commands").get<std::vector<std::string>>()) {
    PermissionRule allow{allow_permission_name(command), {command}, {}, std::nullopt};
    PermissionRule deny{deny_permission_name(command), {}, {command}, std::nullopt};
    if (!plugin.permissions.emplace(allow.identifier, allow).second ||
        !plugin.permissions.emplace(deny.identifier, deny).second) {
      return Error{"duplicate permission " + allow.identifier + " in " + plugin.plugin_key};
    }
  }
  for (const auto& extra : entry.value("extra", nlohmann::json::array())) {
    PermissionRule rule;
    rule.identifier = extra.at("identifier").get<std::string>();
    rule.commands_allowed = extra.value("allow", std::vector<std::string>{});
    rule.commands_denied = extra.value("deny", std::vector<std::string>{});
    if (extra.contains("scope_allow") || extra.contains("scope_deny")) {
      rule.scope = ScopeLists{json_list(extra.value("scope_allow", nlohmann::json())),
                              json_list(extra.value("scope_deny", nlohmann::json()))};
    }
    std::string id = rule.identifier;
    if (!plugin.permissions.emplace(id, std::move(rule)).second) {
      return Error{"duplicate permission " + id + " in " + plugin.plugin_key};
    }
  }
  return plugin;
}

// Splits a full identifier at its last colon: "core:window:allow-title" → core:window, allow-title.
std::optional<std::pair<std::string, std::string>> split_identifier(std::string_view full) {
  size_t colon = full.rfind(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == full.size()) return {};
  return std::make_pair(std::string(full.substr(0, colon)), std::string(full.substr(colon + 1)));
}

struct Expansion {
  const PermissionSets& sets;
  std::vector<ExpandedPermission> out;
  std::set<std::string> seen_permissions;
  std::vector<std::string> open_sets;  // the sets being expanded, to catch a set inside itself

  Status expand(const std::string& key, const std::string& id) {
    auto plugin = sets.find(key);
    if (plugin == sets.end()) return Error{"unknown permission " + key + ":" + id};
    if (id == plugin->second.default_set.identifier) return expand_set(plugin->second);
    auto rule = plugin->second.permissions.find(id);
    if (rule == plugin->second.permissions.end()) {
      return Error{"unknown permission " + key + ":" + id};
    }
    if (seen_permissions.insert(key + ":" + id).second) out.push_back({key, &rule->second});
    return {};
  }

  Status expand_set(const PluginPermissions& plugin) {
    std::string name = plugin.plugin_key + ":" + plugin.default_set.identifier;
    if (std::find(open_sets.begin(), open_sets.end(), name) != open_sets.end()) {
      return Error{"permission set " + name + " contains itself"};
    }
    open_sets.push_back(name);
    for (const auto& member : plugin.default_set.members) {
      Status status;
      if (member.find(':') == std::string::npos) {
        status = expand(plugin.plugin_key, member);
      } else if (auto parts = split_identifier(member)) {
        status = expand(parts->first, parts->second);
      } else {
        status = Error{"malformed permission identifier " + member};
      }
      if (!status) return status;
    }
    open_sets.pop_back();
    return {};
  }
};

}  // namespace

std::string allow_permission_name(std::string_view command) {
  return hyphenated("allow-", command);
}
std::string deny_permission_name(std::string_view command) { return hyphenated("deny-", command); }

std::string plugin_name(std::string_view plugin_key) {
  constexpr std::string_view kCorePrefix = "core:";
  if (plugin_key.substr(0, kCorePrefix.size()) == kCorePrefix) {
    return std::string(plugin_key.substr(kCorePrefix.size()));
  }
  return std::string(plugin_key);
}

std::string full_command_name(std::string_view plugin_key, std::string_view command) {
  return "plugin:" + plugin_name(plugin_key) + "|" + std::string(command);
}

Result<PermissionSets> parse_permission_sets(std::string_view manifest_json) {
  auto doc = nlohmann::json::parse(manifest_json, nullptr, false);
  if (doc.is_discarded() || !doc.contains("plugins") || !doc["plugins"].is_array()) {
    return Error{"the permission manifest is not valid"};
  }
  PermissionSets sets;
  try {
    for (const auto& entry : doc["plugins"]) {
      auto plugin = parse_plugin(entry);
      if (!plugin) return plugin.error();
      std::string key = plugin->plugin_key;
      if (!sets.emplace(key, std::move(*plugin)).second) {
        return Error{"duplicate plugin " + key + " in the permission manifest"};
      }
    }
  } catch (const nlohmann::json::exception& e) {
    return Error{std::string("the permission manifest is not valid: ") + e.what()};
  }
  return sets;
}

Result<PermissionSets> build_permission_sets() {
  return parse_permission_sets(kPermissionManifestJson);
}

Result<std::vector<ExpandedPermission>> expand_identifier(const PermissionSets& sets,
                                                          std::string_view identifier) {
  auto parts = split_identifier(identifier);
  if (!parts) return Error{"malformed permission identifier " + std::string(identifier)};
  Expansion expansion{sets, {}, {}, {}};
  if (auto status = expansion.expand(parts->first, parts->second); !status) return status.error();
  return std::move(expansion.out);
}

}  // namespace rv::context
