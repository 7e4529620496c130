/*
 * Checks the page API scripts of the autostart and opener plugins by running each under node
 * through the harness below. The harness first evaluates the script on a window with no host
 * object, then on one whose core.invoke records each command and its arguments. It injects the
 * script a second time and calls every member with 'x'. Each case compares the recorded calls, the
 * sorted member names and the returned promises against its expected lists.
 */
#include <gtest/gtest.h>

#include <array>
#include <nlohmann/json.hpp>
#include <string>

#include "host/autostart_plugin.h"
#include "host/opener_plugin.h"
#include "node_harness.h"

namespace rv::host {
namespace {

using nlohmann::json;

// Runs a plugin's page API script under node against a page without the host object, then
// against one with a recording core.invoke, and calls each member with the given argument.
constexpr const char* kHarness = R"JS(
const fs = require('fs');
const script = fs.readFileSync(process.argv[2], 'utf8');
const member = process.argv[3];
const result = { withoutHost: null, members: [], calls: [] };
global.window = {};
eval(script);
result.withoutHost = Object.keys(window);
const host = { core: { invoke: function (cmd, args) {
  result.calls.push([cmd, args === undefined ? null : args]);
  return Promise.resolve(null);
} } };
window.__RV_HOST__ = host;
eval(script);
const first = host[member];
eval(script);  // a second injection keeps the first object
result.sameObject = host[member] === first;
result.members = Object.keys(host[member]).sort();
const returned = result.members.map(function (name) { return host[member][name]('x'); });
result.promises = returned.every(function (p) { return p instanceof Promise; });
process.stdout.write(JSON.stringify(result));
)JS";

// The member name reaches the harness as its argument after the script, where it selects which
// host property to inspect.
json run_page_api(const std::string& script, const std::string& member) {
  return testing::run_node_harness(kHarness, script, {member});
}

using testing::have_node;

TEST(PluginPageApi, MembersCallTheirPluginCommandsOnlyWhenTheHostObjectExists) {
  // Skips rather than fails on machines without node, since the harness cannot run at all.
  if (!have_node()) GTEST_SKIP() << "node is not installed";
  struct Case {
    std::string script;
    std::string member;
    json members;
    json calls;
  };
  // Expected calls follow the sorted member order, since the harness calls members in that order:
  // openPath('x') records {"path":"x"}, while autostart members pass no arguments and record null.
  const std::array<Case, 2> cases = {{
      {AutostartPlugin().page_api_script(),
       "autostart",
       {"disable", "enable", "isEnabled"},
       json::array({json::array({"plugin:autostart|disable", nullptr}),
                    json::array({"plugin:autostart|enable", nullptr}),
                    json::array({"plugin:autostart|is_enabled", nullptr})})},
      {OpenerPlugin().page_api_script(),
       "opener",
       {"openPath", "openUrl", "revealItemInDir"},
       json::array({json::array({"plugin:opener|open_path", {{"path", "x"}}}),
                    json::array({"plugin:opener|open_url", {{"url", "x"}}}),
                    json::array({"plugin:opener|reveal_item_in_dir", {{"path", "x"}}})})},
  }};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.member);
    const json result = run_page_api(c.script, c.member);
    ASSERT_TRUE(result.is_object()) << "the script failed under node";
    // An empty list means the script added nothing to window when the host object was missing.
    EXPECT_EQ(result["withoutHost"], json::array());
    EXPECT_EQ(result["members"], c.members);
    EXPECT_EQ(result["calls"], c.calls);
    EXPECT_EQ(result["sameObject"], true);
    EXPECT_EQ(result["promises"], true);
  }
}

}  // namespace
}  // namespace rv::host
