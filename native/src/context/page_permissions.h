#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context/permission_sets.h"
#include "core/result.h"

namespace rv::context {

// A label pattern in glob syntax ("*" any run, "?" one character), compiled once.
class GlobPattern {
 public:
  explicit GlobPattern(std::string_view text);
  bool matches(std::string_view label) const;
  const std::string& text() const { return text_; }

 private:
  std::string text_;
  bool plain_;
};

// Local: a page the program serves itself. Remote grants (outside pages) are not supported: the
// program has none, and a capability asking for one is refused when the table is built.
enum class ExecutionContext { kLocal, kRemote };

struct CommandGrant {
  ExecutionContext context = ExecutionContext::kLocal;
  std::vector<GlobPattern> windows;
  std::vector<GlobPattern> webviews;
  std::optional<uint64_t> scope_id;
};

struct PagePermissionTable {
  std::map<std::string, std::vector<CommandGrant>> granted_commands;  // by full command name
  std::map<std::string, std::vector<CommandGrant>> denied_commands;
  std::map<uint64_t, ScopeLists> fetch_scopes;
  std::map<std::string, ScopeLists> global_scopes;  // by plugin key
  PermissionSets permission_sets;
};

// A capability as the program defines it; only what it resolves to is kept.
struct CapabilityGrant {
  std::string identifier;           // full identifier, e.g. "http:default"
  std::optional<ScopeLists> scope;  // added to every permission the identifier reaches
};

struct Capability {
  std::vector<std::string> windows;
  std::vector<std::string> webviews;
  bool local = true;
  std::vector<CapabilityGrant> permissions;
};

// The three addresses pages may fetch, as {"url": pattern} values, hosts from the build settings.
std::vector<nlohmann::json> fetch_scope_allow();
// The program's one page capability.
Capability page_capability();

// Resolves capabilities into the table. Errors: an unknown identifier, a remote capability.
Result<PagePermissionTable> resolve_page_permissions(PermissionSets sets,
                                                     const std::vector<Capability>& capabilities);
// The table of the program: the compiled-in permission sets and page_capability(). Run once, on
// the context-creation thread.
Result<PagePermissionTable> build_page_permission_table();

struct CallOrigin {
  std::string_view window_label;
  std::string_view webview_label;
  bool local_page = false;  // the page is one of the program's own (its own scheme and origin)
};

// What a permitted plugin call carries: the scope values of the grants that matched.
struct CommandPermit {
  std::vector<nlohmann::json> scope_allow;
  std::vector<nlohmann::json> scope_deny;
};

bool is_plugin_command(std::string_view name);        // begins with "plugin:"
std::string acl_refusal(std::string_view full_name);  // "Command <name> not allowed by ACL"

// The check before a plugin command runs: denied grants first, then the granted ones; a page
// that is not one of the program's own is refused every plugin command. The error's message is
// the refusal text the page's promise is rejected with. The program's own commands (names without
// "plugin:") are not in the table and pass with an empty permit.
Result<CommandPermit> check_command(const PagePermissionTable& table, std::string_view full_name,
                                    const CallOrigin& origin);

}  // namespace rv::context
