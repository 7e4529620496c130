// The page layer in a real web view: pages come from the program's own scheme under the amended
// policy, their files load, inline code is refused and they cannot navigate away.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>

#include "page_host_fixture.h"

namespace rv::host {
namespace {

using page_test::evaluate;
using page_test::PageHost;
using page_test::spin_until;

// Runs the main loop for that long without asking the engine for any script value.
void idle_for(std::chrono::seconds span) {
  bool over = false;
  g_timeout_add_seconds(
      static_cast<guint>(span.count()),
      [](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &over);
  while (!over) g_main_context_iteration(nullptr, TRUE);
}

// The whole of an open file, or nothing when reading it fails: the /proc files of a process that
// ends while they are read fail with ESRCH, and any process on the machine may end at any time.
std::optional<std::string> read_all(int fd) {
  std::string text;
  char chunk[4096];
  for (;;) {
    const ssize_t got = read(fd, chunk, sizeof chunk);
    if (got == 0) return text;
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    text.append(chunk, static_cast<size_t>(got));
  }
}

std::optional<std::string> read_proc_file(const std::filesystem::path& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  auto text = read_all(fd);
  close(fd);
  return text;
}

// The web processes running this process's views: its children by the name the kernel keeps
// (15 characters of it), those that have not ended. A process gone while it is looked at is
// none of them.
int web_process_count() {
  int count = 0;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const auto read = read_proc_file(entry.path() / "stat");
    if (!read) continue;
    const std::string& stat = *read;
    const auto open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 4 > stat.size())
      continue;
    std::istringstream rest(stat.substr(close + 2));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    if (parent == getpid() && state != 'Z' &&
        stat.substr(open + 1, close - open - 1) == "WebKitWebProces")
      ++count;
  }
  return count;
}

TEST(ProcFiles, TheStatOfAProcessThatEndedWhileOpenReadsAsNothing) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    pause();
    _exit(0);
  }
  const int fd = open(("/proc/" + std::to_string(child) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(read_all(fd), std::nullopt);
  close(fd);
  EXPECT_EQ(read_proc_file("/proc/" + std::to_string(child) + "/stat"), std::nullopt);
}

TEST_F(PageHost, ThePopupPageLoadsFromTheOwnSchemeWithItsFiles) {
  WebKitWebView* view = load("index.html");
  EXPECT_EQ(std::string(webkit_web_view_get_uri(view)), "velkaroth://app/index.html");
  EXPECT_EQ(
      evaluate(view,
               "document.styleSheets.length > 0 && document.styleSheets[0].cssRules.length > 0"),
      "true");
  EXPECT_EQ(evaluate(view, "typeof window.radioVelkaroth"), "object");
  EXPECT_EQ(evaluate(view, "typeof window.__RV_HOST__.core.invoke"), "function");
  // The page's own start-up already reached the command handler through the host's page API.
  spin_until([&] { return !commands_.empty(); }, std::chrono::seconds(10));
  EXPECT_FALSE(commands_.empty());
}

TEST_F(PageHost, ThePolicyRefusesInlineScriptAndStyleAttributes) {
  WebKitWebView* view = load("index.html");
  evaluate(view,
           "window.violations = [];"
           "document.addEventListener('securitypolicyviolation', e => "
           "violations.push(e.violatedDirective));"
           "const s = document.createElement('script'); s.textContent = 'window.inlineRan = true;';"
           "document.body.appendChild(s);"
           "const d = document.createElement('div'); d.setAttribute('style', 'width: 123px');"
           "d.id = 'probe'; document.body.appendChild(d); 'ok'");
  spin_until([&] { return evaluate(view, "violations.length >= 2") == "true"; },
             std::chrono::seconds(10));
  EXPECT_EQ(evaluate(view, "String(window.inlineRan === true)"), "false");
  EXPECT_NE(evaluate(view, "getComputedStyle(document.getElementById('probe')).width"), "123px");
  EXPECT_EQ(evaluate(view, "violations.some(v => v.startsWith('script-src'))"), "true");
  EXPECT_EQ(evaluate(view, "violations.some(v => v.startsWith('style-src'))"), "true");
  // Styles set through element properties stay allowed.
  EXPECT_EQ(evaluate(view,
                     "const p = document.getElementById('probe'); p.style.width = '77px';"
                     "getComputedStyle(p).width"),
            "77px");
}

TEST_F(PageHost, PagesCannotNavigateAwayOrOpenWindows) {
  WebKitWebView* view = load("index.html");
  evaluate(view, "location.href = 'https://example.invalid/'; 'ok'");
  for (int i = 0; i < 50; ++i) g_main_context_iteration(nullptr, FALSE);
  spin_until([&] { return !webkit_web_view_is_loading(view); });
  EXPECT_EQ(std::string(webkit_web_view_get_uri(view)), "velkaroth://app/index.html");
  EXPECT_EQ(evaluate(view, "String(window.open('https://example.invalid/'))"), "null");
}

TEST_F(PageHost, UnknownCommandsAreRejectedAndPluginCommandsNeedAGrant) {
  WebKitWebView* view = load("index.html");
  layer_->set_command_handler([](CommandRequest&) { return false; });
  evaluate(view,
           "window.answers = [];"
           "__RV_HOST__.core.invoke('Get_config').catch(e => answers.push(String(e)));"
           "__RV_HOST__.core.invoke('plugin:autostart|enable').catch(e => "
           "answers.push(String(e))); 'ok'");
  spin_until([&] { return evaluate(view, "answers.length") == "2"; });
  EXPECT_EQ(evaluate(view, "answers.sort().join('\\n')"),
            "Command plugin:autostart|enable not allowed by ACL\ncommand Get_config not found");
}

TEST_F(PageHost, EveryWindowMayListenButNotReachTheOpenerOrStartWithSystem) {
  for (const char* label : {"main", "notification", "hover"}) {
    WebKitWebView* view =
        load(std::string(label) == "main" ? "index.html" : std::string(label) + ".html", label);
    evaluate(view,
             "window.answers = [];"
             "__RV_HOST__.event.listen('probe:event', e => answers.push('event ' + "
             "JSON.stringify(e.payload)))"
             "  .then(() => { answers.push('listening');"
             "    return __RV_HOST__.event.emitTo('" +
                 std::string(label) +
                 "', 'probe:event', {n: 1}); })"
                 "  .catch(e => answers.push('listen refused: ' + e));"
                 "__RV_HOST__.autostart.enable().catch(e => answers.push(String(e)));"
                 "__RV_HOST__.opener.openUrl('https://example.invalid/').catch(e => "
                 "answers.push(String(e)));"
                 "'ok'");
    spin_until([&] { return evaluate(view, "answers.length") == "4"; });
    EXPECT_EQ(evaluate(view, "answers.sort().join('\\n')"),
              "Command plugin:autostart|enable not allowed by ACL\n"
              "Command plugin:opener|open_url not allowed by ACL\n"
              "event {\"n\":1}\n"
              "listening")
        << label;
  }
}

TEST_F(PageHost, LargeAnswersReachThePageIntact) {
  WebKitWebView* view = load("index.html");
  layer_->set_command_handler([](CommandRequest& r) {
    r.responder.resolve(std::string(6 * 1024 * 1024, 'x') + r.args.value("n", std::string()));
    return true;
  });
  evaluate(view,
           "window.sizes = [];"
           "for (let i = 0; i < 8; i++) __RV_HOST__.core.invoke('big', {n: String(i)})"
           "  .then(t => sizes.push(t.length + ':' + t.slice(-1)), e => sizes.push('error ' + e)); "
           "'ok'");
  spin_until([&] { return evaluate(view, "sizes.length") == "8"; }, std::chrono::seconds(60));
  EXPECT_EQ(evaluate(view, "sizes.sort().join(',')"),
            "6291457:0,6291457:1,6291457:2,6291457:3,6291457:4,6291457:5,6291457:6,6291457:7");
}

TEST_F(PageHost, AnswersGivenAfterTheMessageWasHandledReachThePage) {
  WebKitWebView* view = load("notification.html", "notification");
  std::vector<CommandRequest> held;
  struct Case {
    const char* name;
    std::function<void(Responder&)> answer;
    const char* seen;
  };
  const std::string large(6 * 1024 * 1024, 'x');
  const std::vector<Case> cases{
      {"value",
       [](Responder& r) {
         r.resolve(nlohmann::json{{"n", 1}});
       },
       "value {\"n\":1}"},
      {"null", [](Responder& r) { r.resolve(nullptr); }, "value null"},
      {"rejection", [](Responder& r) { r.reject("refused"); }, "error \"refused\""},
      {"large", [&](Responder& r) { r.resolve(large + "!"); }, "value length 6291457"},
      {"never answered", [](Responder& r) { r = Responder(); },
       "error \"command never answered was not answered\""},
  };
  layer_->set_command_handler([&](CommandRequest& r) {
    const bool ours =
        std::any_of(cases.begin(), cases.end(), [&](const Case& c) { return r.name == c.name; });
    if (ours)
      held.push_back(r);
    else
      r.responder.resolve(nullptr);  // the page's own start-up
    return true;
  });
  std::string script = "window.seen = {};";
  for (const Case& c : cases) {
    script += std::string("__RV_HOST__.core.invoke('") + c.name + "').then(v => seen['" + c.name +
              "'] = 'value ' + (typeof v === 'string' && v.length > 99 ? 'length ' + v.length : "
              "JSON.stringify(v)),"
              " e => seen['" +
              c.name + "'] = 'error ' + JSON.stringify(e));";
  }
  evaluate(view, script + "'ok'");
  ASSERT_TRUE(spin_until([&] { return held.size() == cases.size(); }));
  // Answered from the main loop later on, as a fetch is answered when its response arrives.
  for (const Case& c : cases) {
    for (CommandRequest& r : held)
      if (r.name == c.name) c.answer(r.responder);
  }
  held.clear();
  ASSERT_TRUE(spin_until(
      [&] { return evaluate(view, "Object.keys(seen).length") == std::to_string(cases.size()); },
      std::chrono::seconds(60)));
  for (const Case& c : cases)
    EXPECT_EQ(evaluate(view, std::string("seen['") + c.name + "']"), c.seen) << c.name;
}

TEST_F(PageHost, CommandsAnsweredAfterTheEnginesIdleContextDropReachThePage) {
  WebKitWebView* view = load("notification.html", "notification");
  std::vector<CommandRequest> held;
  layer_->set_command_handler([&](CommandRequest& r) {
    if (r.name == "late")
      held.push_back(r);
    else
      r.responder.resolve(r.args);
    return true;
  });
  const std::string ask =
      "__RV_HOST__.core.invoke('%s', {n: %d}).then(v => seen.push('%s ' + JSON.stringify(v)),"
      " e => seen.push('%s error ' + JSON.stringify(e)));";
  auto invoke = [&](const char* name, int n) {
    std::vector<char> text(ask.size() + 64);
    std::snprintf(text.data(), text.size(), ask.c_str(), name, n, name, name);
    return std::string(text.data());
  };
  // Two at once, as a poll asks both now-playing services.
  evaluate(view, "window.seen = [];" + invoke("late", 1) + invoke("late", 2) + "'ok'");
  ASSERT_TRUE(spin_until([&] { return held.size() == 2; }));
  // The engine keeps the script context it turns messages into values in for ten idle seconds
  // and then drops it; these commands are still unanswered when that happens, as a fetch is
  // whose response comes after the page's race. No script value may be asked for meanwhile,
  // since every use of that context starts its ten seconds again.
  idle_for(std::chrono::seconds(12));
  for (CommandRequest& r : held) r.responder.resolve(r.args);
  held.clear();
  ASSERT_TRUE(spin_until([&] { return evaluate(view, "seen.length") == "2"; }));
  // The engine's next context, made for the answers' values, is dropped in turn.
  idle_for(std::chrono::seconds(12));
  evaluate(view, invoke("now", 3) + "'ok'");
  ASSERT_TRUE(spin_until([&] { return evaluate(view, "seen.length") == "3"; }));
  EXPECT_EQ(evaluate(view, "seen.join(', ')"), "late {\"n\":1}, late {\"n\":2}, now {\"n\":3}");
}

TEST_F(PageHost, PagesShareOneWebProcessAgainAfterItEnded) {
  WebKitWebView* popup = load("index.html", "main");
  WebKitWebView* toast = load("notification.html", "notification");
  ASSERT_EQ(web_process_count(), 1);
  int ended = 0;
  windows_->on_web_process_ended = [&](const std::string&, const std::string&) { ++ended; };
  webkit_web_view_terminate_web_process(popup);
  ASSERT_TRUE(spin_until([&] { return ended == 2; }));
  // Both pages are back and run their scripts.
  for (WebKitWebView* view : {popup, toast}) {
    EXPECT_TRUE(spin_until([&] {
      return !webkit_web_view_is_loading(view) &&
             evaluate(view, "typeof window.__RV_HOST__") == "object";
    }));
  }
  EXPECT_EQ(std::string(webkit_web_view_get_uri(toast)), "velkaroth://app/notification.html");
  EXPECT_EQ(web_process_count(), 1);
}

}  // namespace
}  // namespace rv::host
