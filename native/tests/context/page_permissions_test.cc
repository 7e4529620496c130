#include "context/page_permissions.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace rv::context {
namespace {

const PagePermissionTable& table() {
  static const PagePermissionTable built = [] {
    auto result = build_page_permission_table();
    EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error().message);
    return result.ok() ? std::move(*result) : PagePermissionTable{};
  }();
  return built;
}

CallOrigin local(std::string_view window) { return {window, window, true}; }

TEST(PagePermissions, ExactlyTheGrantedCommands) {
  const auto& granted = table().granted_commands;
  EXPECT_EQ(granted.size(), 97u);
  EXPECT_TRUE(table().denied_commands.empty());
  EXPECT_TRUE(table().global_scopes.empty());
  EXPECT_EQ(table().permission_sets.size(), 13u);
  size_t per_plugin[6] = {};
  for (const auto& [name, grants] : granted) {
    ASSERT_EQ(grants.size(), 1u) << name;
    const CommandGrant& grant = grants.front();
    EXPECT_EQ(grant.context, ExecutionContext::kLocal);
    ASSERT_EQ(grant.windows.size(), 3u);
    EXPECT_TRUE(grant.webviews.empty());
    EXPECT_EQ(grant.scope_id.has_value(), name.rfind("plugin:http|", 0) == 0) << name;
    for (auto [i, prefix] : {std::pair{0, "plugin:app|"},
                             {1, "plugin:event|"},
                             {2, "plugin:menu|"},
                             {3, "plugin:window|"},
                             {4, "plugin:webview|"},
                             {5, "plugin:tray|"}}) {
      if (name.rfind(prefix, 0) == 0) ++per_plugin[i];
    }
  }
  EXPECT_EQ(std::vector<size_t>(per_plugin, per_plugin + 6),
            (std::vector<size_t>{8, 4, 22, 28, 4, 12}));
}

TEST(PagePermissions, FetchCommandsCarryNumberedScopes) {
  const std::array<std::pair<const char*, uint64_t>, 5> numbers{
      {{"plugin:http|fetch", 1},
       {"plugin:http|fetch_cancel", 2},
       {"plugin:http|fetch_send", 3},
       {"plugin:http|fetch_read_body", 4},
       {"plugin:http|fetch_cancel_body", 5}}};
  for (const auto& [name, number] : numbers) {
    EXPECT_EQ(table().granted_commands.at(name).front().scope_id, number) << name;
    auto permit = check_command(table(), name, local("main"));
    ASSERT_TRUE(permit.ok()) << name;
    EXPECT_EQ(permit->scope_allow, fetch_scope_allow());
    EXPECT_TRUE(permit->scope_deny.empty());
  }
  EXPECT_EQ(table().fetch_scopes.size(), 5u);
}

TEST(PagePermissions, CheckByCommandWindowAndOrigin) {
  struct Case {
    std::string name;
    CallOrigin origin;
    bool allowed;
  };
  const std::array cases{
      Case{"plugin:event|listen", local("main"), true},
      Case{"plugin:event|unlisten", local("notification"), true},
      Case{"plugin:http|fetch", local("hover"), true},
      Case{"plugin:window|title", local("notification"), true},
      Case{"plugin:window|is_visible", local("main"), true},
      Case{"plugin:window|set_title", local("main"), false},
      Case{"plugin:window|close", local("main"), false},
      Case{"plugin:window|show", local("main"), false},
      Case{"plugin:webview|set_webview_size", local("main"), false},
      Case{"plugin:opener|open_url", local("main"), false},
      Case{"plugin:opener|open_path", local("main"), false},
      Case{"plugin:opener|reveal_item_in_dir", local("main"), false},
      Case{"plugin:autostart|is_enabled", local("main"), false},
      Case{"plugin:autostart|enable", local("main"), false},
      Case{"plugin:event|listen", local("other"), false},
      Case{"plugin:event|listen", local("Main"), false},
      Case{"plugin:event|listen", local("main "), false},
      Case{"plugin:event|listen", local(""), false},
      Case{"plugin:event|listen", {"main", "main", false}, false},  // not our own page
      Case{"plugin:http|fetch", {"main", "main", false}, false},
      Case{"plugin:event|listen", {"elsewhere", "main", true}, false},  // no web-view patterns
      Case{"plugin:event", local("main"), false},
      Case{"plugin:|listen", local("main"), false},
      Case{"plugin:event|", local("main"), false},
      Case{"plugin:event|listen|x", local("main"), false},
  };
  for (const auto& c : cases) {
    auto result = check_command(table(), c.name, c.origin);
    EXPECT_EQ(result.ok(), c.allowed) << c.name << " from " << c.origin.window_label;
    if (!result.ok()) {
      EXPECT_EQ(result.error().message, "Command " + c.name + " not allowed by ACL");
    }
  }
}

TEST(PagePermissions, OwnCommandsAreNotInTheTable) {
  for (const char* name : {"get_config", "set_metadata", "open_site"}) {
    EXPECT_FALSE(is_plugin_command(name));
    auto result = check_command(table(), name, {"anything", "", true});
    ASSERT_TRUE(result.ok()) << name;
    EXPECT_TRUE(result->scope_allow.empty());
  }
}

TEST(PagePermissions, DeniedGrantsComeFirst) {
  auto sets = build_permission_sets();
  ASSERT_TRUE(sets.ok());
  Capability grants{{"main", "notification"}, {}, true, {{"core:event:default", std::nullopt}}};
  Capability denies{{"notification"}, {}, true, {{"core:event:deny-emit", std::nullopt}}};
  auto custom = resolve_page_permissions(*sets, {grants, denies});
  ASSERT_TRUE(custom.ok());
  EXPECT_TRUE(check_command(*custom, "plugin:event|emit", local("main")).ok());
  auto refused = check_command(*custom, "plugin:event|emit", local("notification"));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, "Command plugin:event|emit not allowed by ACL");
  EXPECT_TRUE(check_command(*custom, "plugin:event|listen", local("notification")).ok());
}

TEST(PagePermissions, WindowGlobsAndCapabilityErrors) {
  auto sets = build_permission_sets();
  ASSERT_TRUE(sets.ok());
  Capability wild{{"toast-*", "pane?"}, {"view"}, true, {{"core:event:allow-emit", std::nullopt}}};
  auto custom = resolve_page_permissions(*sets, {wild});
  ASSERT_TRUE(custom.ok());
  struct Case {
    CallOrigin origin;
    bool allowed;
  };
  const std::array cases{Case{{"toast-1", "", true}, true}, Case{{"toast-", "", true}, true},
                         Case{{"toast", "", true}, false},  Case{{"pane1", "", true}, true},
                         Case{{"pane12", "", true}, false}, Case{{"x", "view", true}, true},
                         Case{{"x", "view2", true}, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(check_command(*custom, "plugin:event|emit", c.origin).ok(), c.allowed)
        << c.origin.window_label << "/" << c.origin.webview_label;
  }
  Capability remote{{"main"}, {}, false, {{"core:event:default", std::nullopt}}};
  EXPECT_FALSE(resolve_page_permissions(*sets, {remote}).ok());
  Capability unknown{{"main"}, {}, true, {{"core:event:allow-fly", std::nullopt}}};
  EXPECT_FALSE(resolve_page_permissions(*sets, {unknown}).ok());
}

}  // namespace
}  // namespace rv::context
