#include "context/page_permissions.h"

#include <utility>

#include "build_config.h"

namespace rv::context {

namespace {

constexpr std::string_view kPluginPrefix = "plugin:";

bool glob_match(std::string_view pattern, std::string_view text) {
  // Iterative matcher: on a mismatch, let the last "*" swallow one more character.
  size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::vector<GlobPattern> compile_globs(const std::vector<std::string>& texts) {
  std::vector<GlobPattern> out;
  out.reserve(texts.size());
  for (const auto& text : texts) out.emplace_back(text);
  return out;
}

void append(std::vector<nlohmann::json>& to, const std::vector<nlohmann::json>& from) {
  to.insert(to.end(), from.begin(), from.end());
}

struct Resolver {
  PagePermissionTable& table;
  uint64_t next_scope_id = 1;

  // A permission's own scope and the capability's scope for it go together under one number.
  std::optional<uint64_t> scope_for(const PermissionRule& rule, const CapabilityGrant& grant) {
    if (!rule.scope && !grant.scope) return std::nullopt;
    ScopeLists lists;
    if (rule.scope) {
      append(lists.allow, rule.scope->allow);
      append(lists.deny, rule.scope->deny);
    }
    if (grant.scope) {
      append(lists.allow, grant.scope->allow);
      append(lists.deny, grant.scope->deny);
    }
    uint64_t id = next_scope_id++;
    table.fetch_scopes.emplace(id, std::move(lists));
    return id;
  }

  void add_global_scope(const std::string& plugin_key, const ScopeLists& lists) {
    auto& global = table.global_scopes[plugin_key];
    append(global.allow, lists.allow);
    append(global.deny, lists.deny);
  }

  void add(const Capability& capability, const CapabilityGrant& grant,
           const ExpandedPermission& permission) {
    const PermissionRule& rule = *permission.rule;
    if (rule.commands_allowed.empty() && rule.commands_denied.empty()) {
      // A scope-only permission widens its plugin's commands; it grants none by itself.
      if (rule.scope) add_global_scope(permission.plugin_key, *rule.scope);
      if (grant.scope) add_global_scope(permission.plugin_key, *grant.scope);
      return;
    }
    CommandGrant command_grant{ExecutionContext::kLocal, compile_globs(capability.windows),
                               compile_globs(capability.webviews), scope_for(rule, grant)};
    for (const auto& command : rule.commands_allowed) {
      table.granted_commands[full_command_name(permission.plugin_key, command)].push_back(
          command_grant);
    }
    for (const auto& command : rule.commands_denied) {
      table.denied_commands[full_command_name(permission.plugin_key, command)].push_back(
          command_grant);
    }
  }
};

bool grant_matches(const CommandGrant& grant, const CallOrigin& origin) {
  ExecutionContext context =
      origin.local_page ? ExecutionContext::kLocal : ExecutionContext::kRemote;
  if (grant.context != context) return false;
  for (const auto& pattern : grant.windows) {
    if (pattern.matches(origin.window_label)) return true;
  }
  for (const auto& pattern : grant.webviews) {
    if (pattern.matches(origin.webview_label)) return true;
  }
  return false;
}

bool any_matches(const std::map<std::string, std::vector<CommandGrant>>& grants,
                 const std::string& name, const CallOrigin& origin) {
  auto found = grants.find(name);
  if (found == grants.end()) return false;
  for (const auto& grant : found->second) {
    if (grant_matches(grant, origin)) return true;
  }
  return false;
}

// "plugin:window|title" → "window"; nothing when the name has no "|".
std::optional<std::string_view> called_plugin(std::string_view full_name) {
  std::string_view rest = full_name.substr(kPluginPrefix.size());
  size_t bar = rest.find('|');
  if (bar == std::string_view::npos || bar == 0 || bar + 1 == rest.size()) return std::nullopt;
  return rest.substr(0, bar);
}

void add_global_scopes(const PagePermissionTable& table, std::string_view plugin,
                       CommandPermit& permit) {
  for (const std::string& key : {std::string(plugin), "core:" + std::string(plugin)}) {
    auto global = table.global_scopes.find(key);
    if (global == table.global_scopes.end()) continue;
    append(permit.scope_allow, global->second.allow);
    append(permit.scope_deny, global->second.deny);
  }
}

}  // namespace

GlobPattern::GlobPattern(std::string_view text)
    : text_(text), plain_(text.find_first_of("*?") == std::string_view::npos) {}

bool GlobPattern::matches(std::string_view label) const {
  return plain_ ? label == text_ : glob_match(text_, label);
}

std::vector<nlohmann::json> fetch_scope_allow() {
  const std::string stream_host(build::kStreamHost);
  const std::string widget_host(build::kWidgetHost);
  const std::string station_site(build::kStationSite);
  return {
      {{"url", "https://" + stream_host + ":" + std::to_string(build::kStreamPort) + "/*"}},
      {{"url", "https://" + widget_host + "/*"}},
      {{"url", "https://" + station_site + "/wp-json/radio-velkaroth/*"}},
  };
}

Capability page_capability() {
  Capability capability;
  capability.windows = {"main", "notification", "hover"};
  capability.local = true;
  capability.permissions = {
      {"core:default", std::nullopt},
      {"http:default", ScopeLists{fetch_scope_allow(), {}}},
  };
  return capability;
}

Result<PagePermissionTable> resolve_page_permissions(PermissionSets sets,
                                                     const std::vector<Capability>& capabilities) {
  PagePermissionTable table;
  table.permission_sets = std::move(sets);
  Resolver resolver{table};
  for (const auto& capability : capabilities) {
    if (!capability.local) return Error{"capabilities for outside pages are not supported"};
    for (const auto& grant : capability.permissions) {
      auto expanded = expand_identifier(table.permission_sets, grant.identifier);
      if (!expanded) return expanded.error();
      for (const auto& permission : *expanded) resolver.add(capability, grant, permission);
    }
  }
  return table;
}

Result<PagePermissionTable> build_page_permission_table() {
  auto sets = build_permission_sets();
  if (!sets) return sets.error();
  return resolve_page_permissions(std::move(*sets), {page_capability()});
}

bool is_plugin_command(std::string_view name) {
  return name.substr(0, kPluginPrefix.size()) == kPluginPrefix;
}

std::string acl_refusal(std::string_view full_name) {
  return "Command " + std::string(full_name) + " not allowed by ACL";
}

Result<CommandPermit> check_command(const PagePermissionTable& table, std::string_view full_name,
                                    const CallOrigin& origin) {
  if (!is_plugin_command(full_name)) return CommandPermit{};
  const std::string name(full_name);
  auto plugin = called_plugin(full_name);
  if (!plugin || !origin.local_page || any_matches(table.denied_commands, name, origin)) {
    return Error{acl_refusal(full_name)};
  }
  auto grants = table.granted_commands.find(name);
  if (grants == table.granted_commands.end()) return Error{acl_refusal(full_name)};
  CommandPermit permit;
  bool matched = false;
  for (const auto& grant : grants->second) {
    if (!grant_matches(grant, origin)) continue;
    matched = true;
    if (!grant.scope_id) continue;
    auto scope = table.fetch_scopes.find(*grant.scope_id);
    if (scope == table.fetch_scopes.end()) continue;
    append(permit.scope_allow, scope->second.allow);
    append(permit.scope_deny, scope->second.deny);
  }
  if (!matched) return Error{acl_refusal(full_name)};
  add_global_scopes(table, *plugin, permit);
  return permit;
}

}  // namespace rv::context
