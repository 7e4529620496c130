// The page side of the fetch bridge, run under node against a scripted host: a response is handed
// over with its headers, and its body follows when the native side has read it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "host/http_plugin.h"
#include "node_harness.h"

namespace rv::host {
namespace {

using nlohmann::json;

// Each fetch's body stays pending until the harness settles it; whatever the page saw is
// printed as JSON at the end.
constexpr const char* kHarness = R"JS(
const fs = require('fs');
const seen = { calls: [], unhandled: [] };
process.on('unhandledRejection', (reason) => seen.unhandled.push(String(reason)));
const bodies = [];
global.window = {};
window.__RV_HOST__ = { core: { invoke(cmd, args) {
  seen.calls.push(cmd);
  if (cmd === 'plugin:http|fetch') return Promise.resolve({ rid: bodies.length + 1 });
  if (cmd === 'plugin:http|fetch_send') {
    return Promise.resolve({ status: 200, statusText: 'OK', url: 'u', headers: [['X-A', '1']], rid: args.rid });
  }
  return new Promise((resolve, reject) => bodies.push({ resolve, reject }));
} } };
eval(fs.readFileSync(process.argv[2], 'utf8'));
const http = window.__RV_HOST__.http;
(async () => {
  // Resolved while its body is still on the way.
  const first = await http.fetch('https://example.test/a', { method: 'GET' });
  seen.beforeBody = { ok: first.ok, status: first.status, header: first.headers.get('x-a'),
    calls: seen.calls.slice() };
  const text = first.text();
  bodies[0].resolve({ text: '{"n":1}' });
  seen.text = await text;
  const second = await http.fetch('https://example.test/b');
  bodies[1].resolve({ text: '{"n":2}' });
  seen.json = await second.json();
  // A body that breaks off: the response still came, its text rejects.
  const third = await http.fetch('https://example.test/c');
  bodies[2].reject('connection lost');
  seen.broken = await third.text().then(() => 'resolved', (e) => String(e));
  // A body nobody reads fails quietly.
  await http.fetch('https://example.test/d');
  bodies[3].reject('never read');
  await new Promise((resolve) => setImmediate(resolve));
  process.stdout.write(JSON.stringify(seen));
})();
)JS";

// The harness reads the page API from the file named by its first argument and prints what the
// page saw as JSON; that JSON is the result here.
json run_harness(const std::string& script) { return testing::run_node_harness(kHarness, script); }

// beforeBody is copied before first.text() is called, yet it already lists fetch_read_body: the
// page API asks the host for the body as soon as the headers come, while the body promise stays
// pending.
TEST(HttpPageApi, TheResponseComesWithItsHeadersAndTheBodyFollows) {
  if (!testing::have_node()) GTEST_SKIP() << "node is not installed";
  const json seen = run_harness(HttpPlugin().page_api_script());
  // If fetch waited for its body, the harness would never print, because the first body is only
  // settled after that await. The output would then not be an object.
  ASSERT_TRUE(seen.is_object()) << "the page never got a response before its body";
  // ok and status come from the fetch_send reply. The lookup of 'x-a' finds the host's 'X-A', so
  // header names match regardless of case.
  EXPECT_EQ(
      seen["beforeBody"],
      (json{{"ok", true},
            {"status", 200},
            {"header", "1"},
            {"calls",
             {"plugin:http|fetch", "plugin:http|fetch_send", "plugin:http|fetch_read_body"}}}));
  // The text is the body host's reply as given, '{"n":1}', with no parsing.
  EXPECT_EQ(seen["text"], "{\"n\":1}");
  // json() parses the second body's text '{"n":2}' into the object {n: 2}.
  EXPECT_EQ(seen["json"], (json{{"n", 2}}));
  // The third response has already resolved. Only its text rejects, and it keeps the host's reason
  // string unchanged.
  EXPECT_EQ(seen["broken"], "connection lost");
  // The fourth body rejects with no reader. The page API has to catch that rejection itself, or
  // the unhandledRejection hook records 'never read'.
  EXPECT_EQ(seen["unhandled"], json::array());
}

// A page gives up on a request through its options' signal, at any step of the request; each
// command the page API sends is answered only when the case says so.
constexpr const char* kAbortHarness = R"JS(
const fs = require('fs');
const when = process.argv[3];
const seen = { calls: [], unhandled: [] };
process.on('unhandledRejection', (reason) => seen.unhandled.push(String(reason)));
const pending = {};
global.window = {};
window.__RV_HOST__ = { core: { invoke(cmd, args) {
  seen.calls.push([cmd.replace('plugin:http|', ''), args.rid === undefined ? null : args.rid]);
  if (cmd === 'plugin:http|fetch_cancel') return Promise.resolve(null);
  return new Promise((resolve, reject) => { pending[cmd.replace('plugin:http|', '')] = { resolve, reject }; });
} } };
eval(fs.readFileSync(process.argv[2], 'utf8'));
const http = window.__RV_HOST__.http;
const tick = () => new Promise((resolve) => setImmediate(resolve));
const outcome = (promise) => promise.then((v) => 'resolved ' + v, (e) => 'rejected ' + e.name);
(async () => {
  const controller = new AbortController();
  if (when === 'before') controller.abort();
  const response = http.fetch('https://example.test/a', { signal: controller.signal });
  const answered = outcome(response);
  const read = response.then((r) => outcome(r.text()), () => undefined);
  await tick();
  if (when === 'waiting for its id') controller.abort();
  if (pending.fetch) pending.fetch.resolve({ rid: 7 });
  await tick();
  if (when === 'waiting for the headers') controller.abort();
  if (pending.fetch_send) pending.fetch_send.resolve({ status: 200, headers: [] });
  await tick();
  if (when === 'waiting for the body') controller.abort();
  if (pending.fetch_read_body) pending.fetch_read_body.resolve({ text: 'whole' });
  await tick();
  if (when === 'after the body') controller.abort();
  seen.response = await answered;
  seen.body = await read;
  await tick();
  process.stdout.write(JSON.stringify(seen));
})();
)JS";

// Each case passes `when` to the harness as its second argument, and the signal is aborted at that
// point between the host's replies.
TEST(HttpPageApi, AnAbortedSignalCancelsTheRequestAtEveryStep) {
  if (!testing::have_node()) GTEST_SKIP() << "node is not installed";
  struct Case {
    const char* when;
    json calls;  // [command, rid] as the host got them
    const char* response;
    json body;
  };
  // The harness's fetch reply gives rid 7, so every later command carries 7. The fetch command
  // itself has no rid and is logged with null.
  const json fetch = json::array({"fetch", nullptr}), send = json::array({"fetch_send", 7}),
             read = json::array({"fetch_read_body", 7}), cancel = json::array({"fetch_cancel", 7});
  // For "before", no command reaches the host. For "waiting for its id", the cancel still names
  // rid 7, so the page API waits for the id and then cancels, and it never sends. Once the headers
  // have come, the response resolves: string concatenation turns the object into "[object
  // Object]", and only the text rejects. For "after the body", nothing is cancelled.
  const Case cases[] = {
      {"before", json::array(), "rejected AbortError", nullptr},
      {"waiting for its id", json::array({fetch, cancel}), "rejected AbortError", nullptr},
      {"waiting for the headers", json::array({fetch, send, cancel}), "rejected AbortError",
       nullptr},
      {"waiting for the body", json::array({fetch, send, read, cancel}), "resolved [object Object]",
       "rejected AbortError"},
      {"after the body", json::array({fetch, send, read}), "resolved [object Object]",
       "resolved whole"},
  };
  const std::string script = HttpPlugin().page_api_script();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.when);
    const json seen = testing::run_node_harness(kAbortHarness, script, {c.when});
    ASSERT_TRUE(seen.is_object());
    EXPECT_EQ(seen["calls"], c.calls);
    EXPECT_EQ(seen["response"], c.response);
    // When the response rejects, the read handler yields undefined and JSON.stringify drops
    // "body". value() then gives null, which matches the cases that expect nullptr.
    EXPECT_EQ(seen.value("body", json()), c.body);
    // No abort point may leave a rejection that the page never handled.
    EXPECT_EQ(seen["unhandled"], json::array());
  }
}

}  // namespace
}  // namespace rv::host
