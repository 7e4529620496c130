/*
 * Tests the opener plugin at three levels: the address check alone, the plugin with a recording
 * launcher in place of the system one, and a real system launch. The real launch re-runs this test
 * binary as a child with XDG directories pointing at a temporary tree whose mimeapps.list makes a
 * shell script the https handler. The child opens an address and waits for the script's record
 * file, and the parent then reads that record and the JSC_ variables the script saw. OpenerChild
 * skips unless the parent set the directory variable, so a plain run of the suite does nothing
 * there.
 */
#include "host/opener_plugin.h"
#include "host/script_engine.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace rv::host {
namespace {

namespace fs = std::filesystem;

// Set only by the launch test for its child; its presence lets OpenerChild run, and its value
// names the directory the fake browser writes into.
constexpr const char* kChildDirVariable = "RV_OPENER_CHILD_DIR";

TEST(OpenerUrlCheck, OpensOnlyWebMailAndPhoneAddresses) {
  struct Case {
    std::string url;
    bool allowed;
  };
  // Percent escapes such as %00 are accepted, while raw spaces, newlines and non-ASCII bytes are
  // refused, as is an address 40020 characters long.
  const std::array<Case, 20> cases = {{
      {"https://www.youtube.com/results?search_query=a%00b+c", true},
      {"https://open.spotify.com/search/AC%2FDC%20-%20Back", true},
      {"https://radiovelkaroth.pl/", true},
      {"http://example.org", true},
      {"HTTPS://EXAMPLE.ORG/", true},
      {"mailto:radio@example.org", true},
      {"tel:+48123456789", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"data:text/html,<b>x</b>", false},
      {"x-custom-handler://run", false},
      {"ftp://example.org/", false},
      {"https:example.org", false},
      {"https://", false},
      {"/relative/path", false},
      {"", false},
      {"https://example.org/a b", false},
      {"https://example.org/\n", false},
      {"https://example.org/\xC5\x81", false},
      {"https://example.org/" + std::string(40000, 'a'), false},
  }};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url.substr(0, 60));
    const Status checked = check_openable_url(c.url);
    EXPECT_EQ(checked.ok(), c.allowed);
    // Every refusal must carry a non-empty message.
    if (!checked) {
      EXPECT_FALSE(checked.error().message.empty());
    }
  }
  // The explicit length of 15 keeps the embedded NUL and the trailing x, which the plain C-string
  // constructor would cut off at the NUL.
  EXPECT_FALSE(check_openable_url(std::string("https://a.pl/\0x", 15)).ok());
}

TEST(OpenerPlugin, HandsCheckedAddressesToTheLauncherAndPassesItsErrorOn) {
  std::vector<std::string> launched;
  Status next = Status::success();
  // The launcher returns whatever `next` holds at the time of the call, so assigning `next` later
  // makes only the later launches fail.
  OpenerPlugin opener([&](const std::string& url) {
    launched.push_back(url);
    return next;
  });
  EXPECT_EQ(opener.name(), "opener");
  ASSERT_TRUE(opener.initialize(HostEnv{}).ok());

  EXPECT_TRUE(opener.open_url("https://radiovelkaroth.pl/").ok());
  // A refused address never reaches the launcher, which is why `launched` ends up with two
  // entries, not three.
  EXPECT_FALSE(opener.open_url("file:///etc/passwd").ok());
  next = Error{"no browser"};
  const Status failed = opener.open_url("https://radiovelkaroth.pl/x");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message, "no browser");
  EXPECT_EQ(launched, (std::vector<std::string>{"https://radiovelkaroth.pl/",
                                                "https://radiovelkaroth.pl/x"}));
}

TEST(OpenerPlugin, PageCommandsAnswerOnce) {
  std::vector<std::string> launched;
  OpenerPlugin opener([&](const std::string& url) {
    launched.push_back(url);
    return Status::success();
  });
  struct Case {
    std::string command;
    nlohmann::json args;
    bool known;
    bool ok;
  };
  // open_path and reveal_item_in_dir are recognised but always refused. open_urls is unknown:
  // handle_command returns false and the responder is never called.
  const std::array<Case, 6> cases = {{
      {"open_url", {{"url", "https://radiovelkaroth.pl/"}}, true, true},
      {"open_url", {{"url", "javascript:void(0)"}}, true, false},
      {"open_url", {{"url", 5}}, true, false},
      {"open_path", {{"path", "/etc/passwd"}}, true, false},
      {"reveal_item_in_dir", {{"path", "/"}}, true, false},
      {"open_urls", nlohmann::json::object(), false, false},
  }};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    int answers = 0;
    bool ok = false;
    // The responder counts its calls, so a command answered twice would show 2 rather than 1.
    PluginCall call{c.command, c.args, "main", {}, {}, Responder([&](bool good, const auto&) {
                      ++answers;
                      ok = good;
                    })};
    EXPECT_EQ(opener.handle_command(call), c.known);
    EXPECT_EQ(answers, c.known ? 1 : 0);
    EXPECT_EQ(ok, c.ok);
  }
  EXPECT_EQ(launched, std::vector<std::string>{"https://radiovelkaroth.pl/"});
}

void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

// The system launch, in a child process with its own desktop settings: a fake browser
// registered as the default for https records the address it was given, and the script engine
// settings it inherited.
TEST(OpenerLaunch, TheDefaultHandlerOfTheSchemeGetsTheAddress) {
  std::string pattern = (fs::temp_directory_path() / "rv-opener-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in `pattern` in place and creates the directory.
  const fs::path dir = ::mkdtemp(pattern.data());
  // The script writes to opened.tmp and then renames it, so the child's existence poll never sees
  // a half-written record.
  write_file(dir / "browser.sh",
             "#!/bin/sh\nenv | grep '^JSC_' > \"" + (dir / "engine-settings").string() +
                 "\"\n"
                 "printf '%s' \"$1\" > \"" +
                 (dir / "opened.tmp").string() + "\" && mv \"" + (dir / "opened.tmp").string() +
                 "\" \"" + (dir / "opened").string() + "\"\n");
  fs::permissions(dir / "browser.sh", fs::perms(0755));
  write_file(dir / "data/applications/rv-test-browser.desktop",
             "[Desktop Entry]\nType=Application\nName=Test browser\nExec=" +
                 (dir / "browser.sh").string() + " %u\nMimeType=x-scheme-handler/https;\n");
  write_file(dir / "config/mimeapps.list",
             "[Default Applications]\nx-scheme-handler/https=rv-test-browser.desktop\n");

  gchar** envp = g_get_environ();
  // The data and config search dirs point at a path that does not exist, so no system-wide handler
  // can be chosen over the test browser.
  const std::array<std::pair<const char*, std::string>, 6> settings = {{
      {kChildDirVariable, dir.string()},
      {"XDG_DATA_HOME", (dir / "data").string()},
      {"XDG_DATA_DIRS", (dir / "none").string()},
      {"XDG_CONFIG_HOME", (dir / "config").string()},
      {"XDG_CONFIG_DIRS", (dir / "none").string()},
      // No session bus: the launch must not start one (a missing bus fails fast).
      {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir / "no-bus").string()},
  }};
  for (const auto& [name, value] : settings)
    envp = g_environ_setenv(envp, name, value.c_str(), TRUE);
  envp = g_environ_unsetenv(envp, "DISPLAY");
  envp = g_environ_unsetenv(envp, "WAYLAND_DISPLAY");
  const std::string filter = "--gtest_filter=OpenerChild.LaunchesOneAddress";
  // /proc/self/exe is the running test binary, and the filter limits the child to the single test
  // that performs the launch.
  gchar* argv[] = {const_cast<gchar*>("/proc/self/exe"), const_cast<gchar*>(filter.c_str()),
                   nullptr};
  gint status = -1;
  GError* error = nullptr;
  const gboolean ran = g_spawn_sync(nullptr, argv, envp, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr,
                                    nullptr, &status, &error);
  g_strfreev(envp);
  ASSERT_TRUE(ran) << (error ? error->message : "");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  std::ifstream opened(dir / "opened");
  std::stringstream text;
  text << opened.rdbuf();
  // The address must arrive byte for byte, including the & and the %C5%81 escape, unchanged by the
  // shell or the launcher.
  EXPECT_EQ(text.str(), "https://radiovelkaroth.pl/?a=1&b=%C5%81");
  // The settings the program makes for its own script engine stay with the program.
  std::ifstream engine(dir / "engine-settings");
  std::stringstream inherited;
  inherited << engine.rdbuf();
  // The child calls configure_script_engine before launching, and an empty record means none of
  // the JSC_ variables reached the browser.
  EXPECT_EQ(inherited.str(), "");
  fs::remove_all(dir);
}

// The body of the child above; does nothing when run on its own.
TEST(OpenerChild, LaunchesOneAddress) {
  const char* dir = std::getenv(kChildDirVariable);
  if (dir == nullptr) GTEST_SKIP() << "only run as the child of OpenerLaunch";
  configure_script_engine();
  OpenerPlugin opener;
  const Status status = opener.open_url("https://radiovelkaroth.pl/?a=1&b=%C5%81");
  ASSERT_TRUE(status.ok()) << status.error().message;
  // The browser runs on its own; wait for its record so the parent can read it.
  const fs::path opened = fs::path(dir) / "opened";
  // Polls up to 1000 times at 10 ms, about ten seconds. Because of the rename in the script, the
  // file's existence means the record is complete.
  for (int i = 0; i < 1000 && !fs::exists(opened); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(fs::exists(opened));
}

}  // namespace
}  // namespace rv::host
