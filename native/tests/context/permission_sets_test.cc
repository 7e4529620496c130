#include "context/permission_sets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <set>
#include <string>

#include "context/page_permissions.h"

namespace rv::context {
namespace {

const PermissionSets& sets() {
  static const PermissionSets built = [] {
    auto result = build_permission_sets();
    EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error().message);
    return result.ok() ? *result : PermissionSets{};
  }();
  return built;
}

// The commands a set or permission allows, as full page names.
std::set<std::string> allowed_by(const std::string& identifier) {
  std::set<std::string> out;
  auto expanded = expand_identifier(sets(), identifier);
  EXPECT_TRUE(expanded.ok()) << identifier;
  if (!expanded) return out;
  for (const auto& permission : *expanded) {
    for (const auto& command : permission.rule->commands_allowed) {
      out.insert(full_command_name(permission.plugin_key, command));
    }
  }
  return out;
}

TEST(PermissionSets, ThirteenPluginsFormedByTheRule) {
  std::vector<std::string> keys;
  size_t permissions = 0;
  for (const auto& [key, plugin] : sets()) {
    keys.push_back(key);
    permissions += plugin.permissions.size();
    for (const auto& [id, rule] : plugin.permissions) {
      EXPECT_EQ(id, rule.identifier);
      for (const auto& command : rule.commands_allowed) {
        EXPECT_EQ(id, allow_permission_name(command)) << key;
        EXPECT_TRUE(rule.commands_denied.empty()) << key << ":" << id;
        ASSERT_TRUE(plugin.permissions.count(deny_permission_name(command))) << key << " " << id;
      }
    }
  }
  const std::vector<std::string> expected{
      "autostart",   "core",      "core:app",       "core:event", "core:image",
      "core:menu",   "core:path", "core:resources", "core:tray",  "core:webview",
      "core:window", "http",      "opener"};
  EXPECT_EQ(keys, expected);
  EXPECT_EQ(permissions, 353u);
  EXPECT_TRUE(sets().at("core").permissions.empty());
}

TEST(PermissionSets, PageDefaultsGrantExactlyTheNinetySevenCommands) {
  // By plugin, the commands the page capability's two default sets come to.
  const std::vector<std::pair<std::string, std::string>> by_plugin{
      {"app",
       "bundle_type identifier name register_listener remove_listener supports_multiple_windows "
       "version host_version"},
      {"event", "emit emit_to listen unlisten"},
      {"http", "fetch fetch_cancel fetch_cancel_body fetch_read_body fetch_send"},
      {"image", "from_bytes from_path new rgba size"},
      {"menu",
       "append create_default get insert is_checked is_enabled items new popup prepend remove "
       "remove_at set_accelerator set_as_app_menu set_as_help_menu_for_nsapp set_as_window_menu "
       "set_as_windows_menu_for_nsapp set_checked set_enabled set_icon set_text text"},
      {"path", "basename dirname extname is_absolute join normalize resolve resolve_directory"},
      {"resources", "close"},
      {"tray",
       "get_by_id new remove_by_id set_icon set_icon_as_template set_icon_with_as_template "
       "set_menu set_show_menu_on_left_click set_temp_dir_path set_title set_tooltip set_visible"},
      {"webview", "get_all_webviews internal_toggle_devtools webview_position webview_size"},
      {"window",
       "activity_name available_monitors current_monitor cursor_position get_all_windows "
       "inner_position inner_size internal_toggle_maximize is_always_on_top is_closable "
       "is_decorated is_enabled is_focused is_fullscreen is_maximizable is_maximized "
       "is_minimizable is_minimized is_resizable is_visible monitor_from_point outer_position "
       "outer_size primary_monitor scale_factor scene_identifier theme title"},
  };
  std::set<std::string> expected;
  for (const auto& [plugin, commands] : by_plugin) {
    size_t start = 0;
    while (start < commands.size()) {
      size_t end = std::min(commands.find(' ', start), commands.size());
      expected.insert("plugin:" + plugin + "|" + commands.substr(start, end - start));
      start = end + 1;
    }
  }
  ASSERT_EQ(expected.size(), 97u);
  std::set<std::string> granted = allowed_by("core:default");
  granted.merge(allowed_by("http:default"));
  EXPECT_EQ(granted, expected);

  auto table = build_page_permission_table();
  ASSERT_TRUE(table.ok());
  std::set<std::string> in_table;
  for (const auto& entry : table->granted_commands) in_table.insert(entry.first);
  EXPECT_EQ(in_table, expected);
}

TEST(PermissionSets, NamesFormedFromCommands) {
  const auto& menu = sets().at("core:menu").permissions;
  ASSERT_TRUE(menu.count("allow-set-as-windows-menu-for-nsapp"));
  ASSERT_TRUE(menu.count("deny-set-as-windows-menu-for-nsapp"));
  EXPECT_EQ(menu.at("allow-set-as-windows-menu-for-nsapp").commands_allowed,
            std::vector<std::string>{"set_as_windows_menu_for_nsapp"});
  EXPECT_EQ(menu.at("deny-set-as-windows-menu-for-nsapp").commands_denied,
            std::vector<std::string>{"set_as_windows_menu_for_nsapp"});
  EXPECT_TRUE(menu.at("deny-set-as-windows-menu-for-nsapp").commands_allowed.empty());
}

TEST(PermissionSets, SameIdentifierInSeveralPluginsStaysDistinct) {
  struct Case {
    std::string identifier;
    std::set<std::string> allows;
  };
  const std::array cases{
      Case{"core:image:allow-new", {"plugin:image|new"}},
      Case{"core:menu:allow-new", {"plugin:menu|new"}},
      Case{"core:tray:allow-new", {"plugin:tray|new"}},
      Case{"core:menu:allow-set-icon", {"plugin:menu|set_icon"}},
      Case{"core:tray:allow-set-icon", {"plugin:tray|set_icon"}},
      Case{"core:window:allow-set-icon", {"plugin:window|set_icon"}},
      Case{"autostart:allow-is-enabled", {"plugin:autostart|is_enabled"}},
      Case{"core:menu:allow-is-enabled", {"plugin:menu|is_enabled"}},
      Case{"core:window:allow-is-enabled", {"plugin:window|is_enabled"}},
  };
  for (const auto& c : cases) EXPECT_EQ(allowed_by(c.identifier), c.allows) << c.identifier;
}

TEST(PermissionSets, DefaultSets) {
  auto window = allowed_by("core:window:default");
  EXPECT_EQ(window.size(), 28u);
  EXPECT_TRUE(window.count("plugin:window|is_visible"));
  EXPECT_TRUE(window.count("plugin:window|title"));
  for (const char* refused : {"plugin:window|show", "plugin:window|hide", "plugin:window|close",
                              "plugin:window|set_title", "plugin:window|set_size"}) {
    EXPECT_FALSE(window.count(refused)) << refused;
  }
  auto webview = allowed_by("core:webview:default");
  EXPECT_TRUE(webview.count("plugin:webview|webview_size"));
  EXPECT_FALSE(webview.count("plugin:webview|set_webview_size"));
  EXPECT_EQ(allowed_by("core:default").size(), 92u);
  EXPECT_EQ(allowed_by("http:default").size(), 5u);
  EXPECT_EQ(allowed_by("autostart:default").size(), 3u);
  EXPECT_EQ(allowed_by("opener:default"),
            (std::set<std::string>{"plugin:opener|open_url", "plugin:opener|reveal_item_in_dir"}));
  EXPECT_EQ(allowed_by("core:app:default").size(), 8u);
  EXPECT_FALSE(allowed_by("core:app:default").count("plugin:app|exit"));
}

TEST(PermissionSets, DefaultUrlsAloneAllowsNoCommand) {
  EXPECT_TRUE(allowed_by("opener:allow-default-urls").empty());
  const auto& rule = sets().at("opener").permissions.at("allow-default-urls");
  ASSERT_TRUE(rule.scope.has_value());
  const std::vector<nlohmann::json> urls{
      {{"url", "mailto:*"}}, {{"url", "tel:*"}}, {{"url", "http://*"}}, {{"url", "https://*"}}};
  EXPECT_EQ(rule.scope->allow, urls);
  EXPECT_TRUE(rule.scope->deny.empty());

  // In a capability it grants nothing and leaves only a scope for the opener's commands.
  Capability capability{{"main"}, {}, true, {{"opener:allow-default-urls", std::nullopt}}};
  auto table = resolve_page_permissions(sets(), {capability});
  ASSERT_TRUE(table.ok());
  EXPECT_TRUE(table->granted_commands.empty());
  EXPECT_EQ(table->global_scopes.at("opener").allow, urls);
}

TEST(PermissionSets, ExpansionKeepsStoredOrderAndRefusesBadManifests) {
  auto http = expand_identifier(sets(), "http:default");
  ASSERT_TRUE(http.ok());
  std::vector<std::string> order;
  for (const auto& p : *http) order.push_back(p.rule->identifier);
  EXPECT_EQ(order,
            (std::vector<std::string>{"allow-fetch", "allow-fetch-cancel", "allow-fetch-send",
                                      "allow-fetch-read-body", "allow-fetch-cancel-body"}));
  for (const char* id : {"core:window:allow-fly", "nowhere:default", "default", "core:"}) {
    EXPECT_FALSE(expand_identifier(sets(), id).ok()) << id;
  }
  auto looping = parse_permission_sets(R"({"plugins": [
      {"key": "a", "commands": ["x"], "default": ["b:default"]},
      {"key": "b", "commands": [], "default": ["a:default"]}]})");
  ASSERT_TRUE(looping.ok());
  EXPECT_FALSE(expand_identifier(*looping, "a:default").ok());
  for (const char* broken :
       {"", "[]", R"({"plugins": [{"key": "a"}]})",
        R"({"plugins": [{"key": "a", "commands": ["x", "x"], "default": []}]})"}) {
    EXPECT_FALSE(parse_permission_sets(broken).ok()) << broken;
  }
}

}  // namespace
}  // namespace rv::context
