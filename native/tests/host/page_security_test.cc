// What a page's own script can reach on this machine: the desktop's clipboard, addresses on this
// machine outside the policy, the main thread through one huge message.
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host/page_json.h"
#include "page_host_fixture.h"

namespace rv::host {
namespace {

using page_test::evaluate;
using page_test::PageHost;
using page_test::spin_until;

// Runs code on a message through a channel of the page's own: the engine gives its scripts run
// by the test the standing of a user's gesture, and hands that on to timers and to the answers
// of commands, but not to such a message.
std::string without_gesture(const std::string& code) {
  return "{ const channel = new MessageChannel(); channel.port1.onmessage = () => { " + code +
         " }; channel.port2.postMessage(0); }";
}

// Presses and releases the first pointer button at the centre of what selector finds, as the
// desktop would deliver a click: the page sees a user's gesture.
void click(WebKitWebView* view, const std::string& selector) {
  const std::string where =
      evaluate(view, "(() => { const r = document.querySelector('" + selector +
                         "').getBoundingClientRect(); return Math.round(r.x + r.width / 2) + ' ' + "
                         "Math.round(r.y + r.height / 2); })()");
  int x = 0;
  int y = 0;
  ASSERT_EQ(std::sscanf(where.c_str(), "%d %d", &x, &y), 2) << where;
  GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(view));
  GdkDevice* pointer =
      gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default()));
  for (GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
    GdkEvent* event = gdk_event_new(type);
    event->button.window = GDK_WINDOW(g_object_ref(window));
    event->button.time = GDK_CURRENT_TIME;
    event->button.x = x;
    event->button.y = y;
    event->button.button = 1;
    event->button.state = type == GDK_BUTTON_RELEASE ? GDK_BUTTON1_MASK : 0;
    gdk_event_set_device(event, pointer);
    gtk_widget_event(GTK_WIDGET(view), event);
    gdk_event_free(event);
  }
}

GtkClipboard* desktop_clipboard() { return gtk_clipboard_get(GDK_SELECTION_CLIPBOARD); }

std::string clipboard_text() {
  gchar* text = gtk_clipboard_wait_for_text(desktop_clipboard());
  std::string out = text != nullptr ? text : "";
  g_free(text);
  return out;
}

// A view takes pointer events only while its window is on the screen.
WebKitWebView* shown(WebKitWebView* view) {
  gtk_widget_show_all(gtk_widget_get_toplevel(GTK_WIDGET(view)));
  spin_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(view)) != FALSE; });
  return view;
}

// Every way a page's script reads the clipboard; each pushes what it got into window.reads.
constexpr char kReadProbe[] = R"JS(
window.reads = [];
window.readClipboard = (when) => {
  const note = (how, got, text) => reads.push(when + ' ' + how + (got ? ' read ' + text : ' refused'));
  const area = document.createElement('textarea');
  document.body.appendChild(area);
  area.focus();
  let pasted = '';
  document.addEventListener('paste', (e) => { pasted = e.clipboardData.getData('text/plain'); },
                            { once: true });
  note('paste', document.execCommand('paste'), pasted || area.value);
  area.remove();
  const asked = (how, promise) => promise.then((text) => note(how, true, text), () => note(how, false));
  asked('readText', navigator.clipboard.readText());
  asked('read', navigator.clipboard.read().then((items) => items.length + ' items'));
};
'ok')JS";

TEST_F(PageHost, NoPageReadsTheDesktopClipboard) {
  const std::string secret = "Hasło ze schowka pulpitu";
  struct Case {
    const char* label;
    const char* page;
  };
  const std::array<Case, 3> cases = {{
      {"main", "index.html"},
      {"notification", "notification.html"},
      {"hover", "hover.html"},
  }};
  for (const Case& c : cases) {
    WebKitWebView* view = shown(load(c.page, c.label));
    gtk_clipboard_set_text(desktop_clipboard(), secret.c_str(), -1);
    ASSERT_EQ(clipboard_text(), secret);
    ASSERT_EQ(evaluate(view, kReadProbe), "ok");
    // Right away (as the engine runs the test's scripts, like a gesture), from a timer with no
    // gesture at all, and while the user clicks on the page.
    evaluate(view, "readClipboard('at once'); 'ok'");
    evaluate(view, without_gesture("readClipboard('later');") + "'ok'");
    evaluate(view,
             "document.addEventListener('click', () => readClipboard('on a click'), "
             "{ once: true, capture: true }); 'ok'");
    click(view, "body");
    ASSERT_TRUE(spin_until([&] { return evaluate(view, "reads.length") == "9"; })) << c.label;
    EXPECT_EQ(evaluate(view, "reads.sort().join('\\n')"),
              "at once paste refused\nat once read refused\nat once readText refused\n"
              "later paste refused\nlater read refused\nlater readText refused\n"
              "on a click paste refused\non a click read refused\non a click readText refused")
        << c.label;
  }
}

TEST_F(PageHost, TheCopyButtonWritesTheSongOnTheUsersClickOnly) {
  layer_->set_command_handler([](CommandRequest& r) {
    if (r.name == "get_metadata") {
      r.responder.resolve(nlohmann::json{
          {"artist", "Kat"}, {"title", "Łza dla cieniów"}, {"raw", "Kat - Łza dla cieniów"}});
    } else {
      r.responder.resolve(nullptr);
    }
    return true;
  });
  WebKitWebView* view = shown(load("index.html"));
  auto label = [&] { return evaluate(view, "document.getElementById('copyLabel').textContent"); };
  ASSERT_TRUE(spin_until(
      [&] { return evaluate(view, "document.getElementById('copyButton').disabled") == "false"; }));
  gtk_clipboard_set_text(desktop_clipboard(), "earlier text", -1);

  // A click made by a script is no gesture of the user's: the write is refused.
  evaluate(view, without_gesture("document.getElementById('copyButton').click();") + "'ok'");
  ASSERT_TRUE(spin_until([&] { return label() != "Kopiuj"; })) << label();
  EXPECT_EQ(label(), "Błąd");
  EXPECT_EQ(clipboard_text(), "earlier text");

  click(view, "#copyButton");
  ASSERT_TRUE(spin_until([&] { return label() == "Skopiowano"; })) << label();
  EXPECT_EQ(clipboard_text(), "Kat - Łza dla cieniów");
}

// Making and sending 100 MiB takes the web process seconds, on a busy machine a minute.
constexpr std::chrono::seconds kSlowWork{240};

TEST_F(PageHost, AHugeMessageIsRefusedAndTheNextOneIsAnswered) {
  WebKitWebView* view = load("index.html");
  // A command whose argument takes it past the bound, and 100 MiB posted as it is. (The engine
  // itself still takes a second or more of the main thread to hand the latter over.)
  evaluate(view,
           "window.answers = []; {"
           "  __RV_HOST__.core.invoke('probe', { metadata: 'x'.repeat(" +
               std::to_string(kMaxPageMessageBytes) +
               ") })"
               "    .then(v => answers.push('taken'), e => answers.push(String(e)));"
               "  const huge = 'x'.repeat(100 * 1024 * 1024);"
               "  window.webkit.messageHandlers.rvhost.postMessage(huge)"
               "    .then(v => answers.push(v), e => answers.push('failed ' + e));"
               "} 'ok'",
           kSlowWork);
  const std::string refusal =
      "command message longer than " + std::to_string(kMaxPageMessageBytes) + " bytes";
  const std::string posted = nlohmann::json{{"ok", false}, {"error", refusal}}.dump();
  ASSERT_TRUE(spin_until([&] { return evaluate(view, "answers.length") == "2"; }, kSlowWork));
  EXPECT_EQ(evaluate(view, "answers.join('\\n')"), refusal + "\n" + posted);
  EXPECT_EQ(std::count(commands_.begin(), commands_.end(), "probe"), 0);
  // The main thread goes on answering.
  evaluate(view,
           "__RV_HOST__.core.invoke('probe', { n: 1 }).then(v => answers.push('answered'),"
           " e => answers.push(String(e))); 'ok'");
  ASSERT_TRUE(spin_until([&] { return evaluate(view, "answers.length") == "3"; }));
  EXPECT_EQ(evaluate(view, "answers[2]"), "answered");
  EXPECT_EQ(std::count(commands_.begin(), commands_.end(), "probe"), 1);
}

// ---- addresses on this machine ---------------------------------------------------------------

constexpr char kNetworkChildVariable[] = "RV_PAGE_NETWORK_CHILD_REPORT";

// A listening socket on port 80 of one loopback address; -1 when it cannot be had.
int listen_on_port_80(int family) {
  const int fd = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  int bound = -1;
  if (family == AF_INET) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(80);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  } else {
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(80);
    address.sin6_addr = in6addr_loopback;
    bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  }
  if (bound != 0 || ::listen(fd, 16) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A new network namespace has its loopback down.
bool bring_up_loopback() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq request{};
  std::snprintf(request.ifr_name, sizeof request.ifr_name, "lo");
  const bool up = fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &request) == 0 &&
                  (request.ifr_flags |= IFF_UP, ::ioctl(fd, SIOCSIFFLAGS, &request) == 0);
  if (fd >= 0) ::close(fd);
  return up;
}

// Takes and closes every connection waiting on the listeners; returns how many there were.
int take_connections(const std::vector<int>& listeners) {
  int taken = 0;
  for (int fd : listeners) {
    for (int peer; (peer = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
      ::close(peer);
      ++taken;
    }
  }
  return taken;
}

// Every kind of request a page can make on its own, to the address the engine resolves to this
// machine's loopback; each settles with one entry in window.outcomes.
constexpr char kLoopbackRequests[] = R"JS(
window.outcomes = [];
window.violations = [];
document.addEventListener('securitypolicyviolation',
                          (e) => violations.push(e.effectiveDirective));
const settle = (what, start) => new Promise(start).then(
    () => outcomes.push(what + ' answered'), () => outcomes.push(what + ' failed'));
settle('get', (ok, no) => fetch('http://ipc.localhost/').then(ok, no));
settle('post', (ok, no) => fetch('http://ipc.localhost/x', { method: 'POST', body: 'y'.repeat(4096) })
    .then(ok, no));
settle('request', (ok, no) => {
  const request = new XMLHttpRequest();
  request.open('POST', 'http://ipc.localhost/');
  request.onload = ok;
  request.onerror = no;
  request.send('z');
});
settle('socket', (ok, no) => {
  const socket = new WebSocket('ws://ipc.localhost/');
  socket.onopen = ok;
  socket.onerror = no;
});
'ok')JS";

// Runs inside a network namespace of its own (see the test below), where this process may listen
// on port 80 of the loopback without meeting anything of the machine's.
TEST_F(PageHost, LoopbackRequestsInAPrivateNetworkChild) {
  const char* report = std::getenv(kNetworkChildVariable);
  if (report == nullptr) GTEST_SKIP() << "only run by ARequestToThisMachineReachesNothing";
  ASSERT_TRUE(bring_up_loopback());
  const std::vector<int> listeners{listen_on_port_80(AF_INET), listen_on_port_80(AF_INET6)};
  ASSERT_GE(listeners[0], 0);
  ASSERT_GE(listeners[1], 0);
  WebKitWebView* view = load("index.html");
  ASSERT_EQ(evaluate(view, kLoopbackRequests), "ok");
  int connections = 0;
  // Connections are taken and closed as they come, so that a request let through fails at once
  // instead of waiting for an answer.
  ASSERT_TRUE(spin_until([&] {
    connections += take_connections(listeners);
    return evaluate(view, "outcomes.length") == "4";
  }));
  connections += take_connections(listeners);
  EXPECT_EQ(connections, 0);
  EXPECT_EQ(evaluate(view, "outcomes.sort().join(', ')"),
            "get failed, post failed, request failed, socket failed");
  EXPECT_EQ(evaluate(view, "violations.join(', ')"),
            "connect-src, connect-src, connect-src, connect-src");
  for (int fd : listeners) ::close(fd);
  std::ofstream(report) << (::testing::Test::HasFailure() ? "failed" : "passed");
}

// Whether `unshare` with these options can run a program here.
bool namespaces_work(const std::vector<std::string>& prefix) {
  std::vector<gchar*> argv;
  for (const std::string& arg : prefix) argv.push_back(const_cast<gchar*>(arg.c_str()));
  argv.push_back(const_cast<gchar*>("true"));
  argv.push_back(nullptr);
  gint status = -1;
  const gboolean ran = g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr,
                                    nullptr, nullptr, nullptr, &status, nullptr);
  return ran && g_spawn_check_wait_status(status, nullptr);
}

TEST(PageRequests, ARequestToThisMachineReachesNothing) {
  std::vector<std::string> prefix;
  for (std::vector<std::string> tried : {std::vector<std::string>{"unshare", "--net", "--"},
                                         {"unshare", "--net", "--map-root-user", "--"}}) {
    if (namespaces_work(tried)) {
      prefix = tried;
      break;
    }
  }
  if (prefix.empty()) GTEST_SKIP() << "no network namespace can be made here";
  const std::filesystem::path report =
      std::filesystem::temp_directory_path() / ("rv-page-network-" + std::to_string(::getpid()));
  std::filesystem::remove(report);
  const std::string filter = "--gtest_filter=PageHost.LoopbackRequestsInAPrivateNetworkChild";
  std::vector<std::string> args = prefix;
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  args.insert(args.end(), {self, filter});
  std::vector<gchar*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<gchar*>(arg.c_str()));
  argv.push_back(nullptr);
  gchar** envp = g_environ_setenv(g_get_environ(), kNetworkChildVariable, report.c_str(), TRUE);
  gint status = -1;
  GError* error = nullptr;
  const gboolean ran =
      g_spawn_sync(nullptr, argv.data(), envp,
                   static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_CHILD_INHERITS_STDIN),
                   nullptr, nullptr, nullptr, nullptr, &status, &error);
  g_strfreev(envp);
  ASSERT_TRUE(ran) << (error != nullptr ? error->message : "");
  std::ifstream in(report);
  const std::string outcome((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::filesystem::remove(report);
  if (outcome.empty() && g_spawn_check_wait_status(status, nullptr))
    GTEST_SKIP() << "the page could not be shown in the namespace (no display?)";
  EXPECT_EQ(outcome, "passed");
  EXPECT_TRUE(g_spawn_check_wait_status(status, nullptr)) << status;
}

}  // namespace
}  // namespace rv::host
