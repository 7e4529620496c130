#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace rv::context {

// Scope values that travel with a permission: each value is a JSON object such as {"url": pattern}.
struct ScopeLists {
  std::vector<nlohmann::json> allow;
  std::vector<nlohmann::json> deny;
};

struct PermissionRule {
  std::string identifier;
  std::vector<std::string> commands_allowed;
  std::vector<std::string> commands_denied;
  std::optional<ScopeLists> scope;
};

struct PermissionSet {
  std::string identifier;
  std::string description;
  std::vector<std::string> members;  // in stored order; "key:identifier" names another plugin's
};

struct PluginPermissions {
  std::string plugin_key;
  PermissionSet default_set;
  std::map<std::string, PermissionRule> permissions;  // by identifier, byte order
};

// Plugin key ("core:window", "http", ...) to its permissions; byte order of the key.
using PermissionSets = std::map<std::string, PluginPermissions>;

// "allow-" / "deny-" followed by the command with every "_" turned into "-".
std::string allow_permission_name(std::string_view command);
std::string deny_permission_name(std::string_view command);

// The plugin's name as pages call it: the key without a leading "core:".
std::string plugin_name(std::string_view plugin_key);
// "plugin:<name>|<command>", the full name a page calls.
std::string full_command_name(std::string_view plugin_key, std::string_view command);

// Builds the sets from the manifest text (the one compiled in, or a test's own).
Result<PermissionSets> parse_permission_sets(std::string_view manifest_json);
// The sets of the program's plugins from the manifest compiled into the program. Run once, on
// the context-creation thread.
Result<PermissionSets> build_permission_sets();

// One permission reached while a granted identifier was expanded.
struct ExpandedPermission {
  std::string plugin_key;
  const PermissionRule* rule;  // points into the PermissionSets that was expanded
};

// Expands a full identifier ("core:default", "http:default", "core:window:allow-title") into
// its permissions, sets replaced by their members in order. Each permission comes once; an
// unknown identifier or a set that contains itself is an error.
Result<std::vector<ExpandedPermission>> expand_identifier(const PermissionSets& sets,
                                                          std::string_view identifier);

}  // namespace rv::context
