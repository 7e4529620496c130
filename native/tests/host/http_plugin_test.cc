#include "host/http_plugin.h"

#include "host/trace.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <libsoup/soup.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>

namespace rv::host {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A self-signed certificate for 127.0.0.1, made with openssl for this test run.
struct TestCertificate {
  fs::path dir;
  fs::path cert;
  fs::path key;
};

const TestCertificate& certificate() {
  static const TestCertificate made = [] {
    static char pattern[] = "/tmp/rv-http-cert-XXXXXX";
    TestCertificate c{mkdtemp(pattern), {}, {}};
    std::atexit([] { fs::remove_all(pattern); });
    c.cert = c.dir / "cert.pem";
    c.key = c.dir / "key.pem";
    std::string cert = c.cert.string(), key = c.key.string();
    const char* argv[] = {"openssl",
                          "req",
                          "-x509",
                          "-newkey",
                          "ec",
                          "-pkeyopt",
                          "ec_paramgen_curve:prime256v1",
                          "-nodes",
                          "-days",
                          "2",
                          "-subj",
                          "/CN=127.0.0.1",
                          "-addext",
                          "subjectAltName=IP:127.0.0.1,DNS:localhost",
                          "-keyout",
                          key.c_str(),
                          "-out",
                          cert.c_str(),
                          nullptr};
    int status = -1;
    GError* error = nullptr;
    g_spawn_sync(nullptr, const_cast<char**>(argv), nullptr,
                 static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL |
                                          G_SPAWN_STDERR_TO_DEV_NULL),
                 nullptr, nullptr, nullptr, nullptr, &status, &error);
    EXPECT_EQ(error, nullptr);
    EXPECT_TRUE(fs::exists(c.cert));
    return c;
  }();
  return made;
}

// A TLS server on 127.0.0.1 with a few scripted answers; it counts the requests per path.
class TestServer {
 public:
  TestServer() {
    GError* error = nullptr;
    GTlsCertificate* cert = g_tls_certificate_new_from_files(certificate().cert.c_str(),
                                                             certificate().key.c_str(), &error);
    EXPECT_NE(cert, nullptr) << (error ? error->message : "");
    server_ = soup_server_new("tls-certificate", cert, nullptr);
    g_object_unref(cert);
    soup_server_add_handler(server_, nullptr, &TestServer::handle, this, nullptr);
    g_signal_connect_swapped(server_, "request-finished",
                             G_CALLBACK(+[](TestServer* self) { ++self->finished_; }), this);
    soup_server_listen_local(server_, 0,
                             static_cast<SoupServerListenOptions>(SOUP_SERVER_LISTEN_HTTPS |
                                                                  SOUP_SERVER_LISTEN_IPV4_ONLY),
                             &error);
    EXPECT_EQ(error, nullptr);
    GSList* uris = soup_server_get_uris(server_);
    port_ = g_uri_get_port(static_cast<GUri*>(uris->data));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  }
  ~TestServer() {
    if (trickle_source_) g_source_remove(trickle_source_);
    if (late_) g_object_unref(late_);
    g_object_unref(server_);
  }

  std::string base() const { return "https://127.0.0.1:" + std::to_string(port_); }
  std::string other_host_base() const { return "https://localhost:" + std::to_string(port_); }
  int hits(const std::string& path) const { return hits_.count(path) ? hits_.at(path) : 0; }
  // The query of the last request for path, as it came over the wire.
  std::string raw_query(const std::string& path) const {
    return queries_.count(path) ? queries_.at(path) : "";
  }
  // "/late-body" answers its headers at once and its body only when released here.
  bool holds_late_body() const { return late_ != nullptr; }
  int finished() const { return finished_; }
  // Answers of "/trickle" whose client is still there.
  size_t trickling() const { return trickles_.size(); }
  void release_late_body(const std::string& text) {
    SoupMessageBody* body = soup_server_message_get_response_body(late_);
    soup_message_body_append(body, SOUP_MEMORY_COPY, text.data(), text.size());
    soup_message_body_complete(body);
    soup_server_message_unpause(late_);
    g_object_unref(late_);
    late_ = nullptr;
  }

 private:
  static void handle(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable* params,
                     gpointer data) {
    auto* self = static_cast<TestServer*>(data);
    self->hits_[path]++;
    const char* query = g_uri_get_query(soup_server_message_get_uri(msg));
    self->queries_[path] = query ? query : "";
    if (std::string(path) == "/cookies") return self->set_cookies(msg, params);
    if (std::string(path) == "/trickle") return self->start_trickle(msg);
    self->answer(msg, path);
  }

  static int param(GHashTable* params, const char* name, int fallback) {
    const char* value =
        params ? static_cast<const char*>(g_hash_table_lookup(params, name)) : nullptr;
    return value ? std::atoi(value) : fallback;
  }

  // "/cookies?from=F&count=N&size=S": N cookies c<F>... whose values are S bytes long;
  // "max-age=0" deletes them instead.
  void set_cookies(SoupServerMessage* msg, GHashTable* params) {
    SoupMessageHeaders* out = soup_server_message_get_response_headers(msg);
    const int from = param(params, "from", 0), count = param(params, "count", 1);
    const std::string value(param(params, "size", 8), 'v');
    const int max_age = param(params, "max-age", 3600);
    for (int i = from; i < from + count; ++i) {
      std::string cookie = "c" + std::to_string(i) + "=" + value +
                           "; Max-Age=" + std::to_string(max_age) + "; Path=/";
      soup_message_headers_append(out, "Set-Cookie", cookie.c_str());
    }
    soup_server_message_set_status(msg, 200, nullptr);
    soup_server_message_set_response(msg, "text/plain", SOUP_MEMORY_STATIC, "ok", 2);
  }

  // "/trickle": the headers at once, then one byte of body at every tick, for as long as the
  // client stays.
  void start_trickle(SoupServerMessage* msg) {
    soup_server_message_set_status(msg, 200, nullptr);
    SoupMessageHeaders* out = soup_server_message_get_response_headers(msg);
    soup_message_headers_set_encoding(out, SOUP_ENCODING_CHUNKED);
    soup_message_headers_set_content_type(out, "application/json", nullptr);
    trickles_.insert(msg);
    g_signal_connect_swapped(
        msg, "finished",
        G_CALLBACK(+[](TestServer* self, SoupServerMessage* m) { self->trickles_.erase(m); }),
        this);
    if (!trickle_source_) {
      trickle_source_ = g_timeout_add(
          50,
          [](gpointer data) -> gboolean {
            auto* self = static_cast<TestServer*>(data);
            for (SoupServerMessage* m : self->trickles_) {
              soup_message_body_append(soup_server_message_get_response_body(m), SOUP_MEMORY_STATIC,
                                       " ", 1);
              soup_server_message_unpause(m);
            }
            return G_SOURCE_CONTINUE;
          },
          this);
    }
  }

  void answer(SoupServerMessage* msg, const std::string& path) {
    SoupMessageHeaders* out = soup_server_message_get_response_headers(msg);
    SoupMessageHeaders* in = soup_server_message_get_request_headers(msg);
    std::string body;
    guint status = 200;
    if (path == "/hello") {
      body = "hello";
      soup_message_headers_append(out, "X-Test", "yes");
    } else if (path == "/to-inside") {
      status = 302;
      soup_message_headers_append(out, "Location", "/hello");
    } else if (path == "/to-outside") {
      status = 302;
      soup_message_headers_append(out, "Location", (other_host_base() + "/outside").c_str());
    } else if (path == "/to-secret") {
      status = 302;
      std::string location = other_host_base();
      location.insert(std::string("https://").size(), "reader:hunter2@");
      location += "/outside/place?token=s3cret#part";
      soup_message_headers_append(out, "Location", location.c_str());
    } else if (path == "/to-outside-path") {
      status = 301;
      soup_message_headers_append(out, "Location", "/private/secret");
    } else if (path == "/loop") {
      status = 307;
      soup_message_headers_append(out, "Location", "/loop");
    } else if (path == "/big" || path == "/big-chunked") {
      body.assign(HttpPlugin::kMaxBodyBytes + 1, 'x');
      if (path == "/big-chunked") soup_message_headers_set_encoding(out, SOUP_ENCODING_CHUNKED);
    } else if (path == "/bad-utf8") {
      body = "\xEF\xBB\xBFok\xFF\xC0\xAF!";
    } else if (path == "/set-cookie") {
      std::string value = queries_[path].empty() ? "abc123" : queries_[path];
      soup_message_headers_append(out, "Set-Cookie",
                                  ("session=" + value + "; Max-Age=3600; Path=/").c_str());
    } else if (path == "/echo-cookie") {
      const char* cookie = soup_message_headers_get_one(in, "Cookie");
      body = cookie ? cookie : "";
    } else if (path == "/late-body") {
      soup_server_message_set_status(msg, 200, nullptr);
      soup_message_headers_set_encoding(out, SOUP_ENCODING_CHUNKED);
      soup_message_headers_set_content_type(out, "text/plain", nullptr);
      late_ = SOUP_SERVER_MESSAGE(g_object_ref(msg));
      return;  // the headers go out; the body waits for release_late_body
    } else if (path == "/slow") {
      soup_server_message_pause(msg);  // never answered: the client must cancel
      return;
    } else {
      status = 404;
    }
    soup_server_message_set_status(msg, status, nullptr);
    soup_server_message_set_response(msg, "text/plain", SOUP_MEMORY_COPY, body.data(), body.size());
  }

  SoupServer* server_ = nullptr;
  int port_ = 0;
  std::map<std::string, int> hits_;
  std::map<std::string, std::string> queries_;
  SoupServerMessage* late_ = nullptr;
  int finished_ = 0;
  std::set<SoupServerMessage*> trickles_;
  guint trickle_source_ = 0;
};

struct Answer {
  bool done = false;
  bool ok = false;
  json value;
};

class HttpPluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/rv-http-data-XXXXXX";
    root_ = mkdtemp(pattern);
    data_dir_ = root_ / "share" / "pl.example.test";
    GError* error = nullptr;
    database_ = g_tls_file_database_new(certificate().cert.c_str(), &error);
    ASSERT_NE(database_, nullptr) << (error ? error->message : "");
    scope_ = {{{"url", server_.base() + "/*"}}};
    // A misused stream or message shows as a GLib warning and nothing else: each one fails.
    for (const char* domain : kLibraryDomains) {
      log_handlers_.push_back(g_log_set_handler(
          domain, static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING),
          [](const gchar* domain, GLogLevelFlags, const gchar* message, gpointer data) {
            static_cast<std::vector<std::string>*>(data)->push_back(std::string(domain) + ": " +
                                                                    message);
          },
          &library_warnings_));
    }
    start_plugin();
  }
  void TearDown() override {
    plugin_.reset();
    for (size_t i = 0; i < log_handlers_.size(); ++i) {
      g_log_remove_handler(kLibraryDomains[i], log_handlers_[i]);
    }
    EXPECT_EQ(library_warnings_, std::vector<std::string>());
    g_object_unref(database_);
    fs::remove_all(root_);
  }

  void start_plugin() {
    plugin_ = std::make_unique<HttpPlugin>();
    plugin_->set_tls_database_for_testing(database_);
    Status status = plugin_->initialize({"pl.example.test", "Test", data_dir_});
    ASSERT_TRUE(status.ok()) << status.error().message;
  }

  // Hands one command to the plugin and runs the main loop until it is answered. A guard ends
  // the wait if an answer never comes, so a fault fails the test instead of hanging it.
  Answer call(const std::string& command, json args, const std::string& window = "main") {
    auto answer = begin(command, std::move(args), window);
    wait_for([&] { return answer->done; });
    return *answer;
  }

  // Hands one command to the plugin; its answer comes when the main loop runs.
  std::shared_ptr<Answer> begin(const std::string& command, json args,
                                const std::string& window = "main") {
    auto answer = std::make_shared<Answer>();
    PluginCall pc;
    pc.command = command;
    pc.args = std::move(args);
    pc.window_label = window;
    pc.scope_allow = scope_;
    pc.responder = Responder([answer](bool ok, const json& value) {
      answer->done = true;
      answer->ok = ok;
      answer->value = value;
    });
    EXPECT_TRUE(plugin_->handle_command(pc)) << command;
    return answer;
  }

  // A request of `window` whose status and headers have arrived: its rid.
  json sent(const std::string& url, const std::string& window = "main") {
    Answer created = call("fetch", {{"url", url}}, window);
    EXPECT_TRUE(created.ok) << created.value.dump();
    if (!created.ok) return nullptr;
    json rid = created.value.at("rid");
    Answer head = call("fetch_send", {{"rid", rid}}, window);
    EXPECT_TRUE(head.ok) << head.value.dump();
    return rid;
  }

  template <typename F>
  void wait_for(F done) {
    bool gave_up = false;
    guint guard = g_timeout_add_seconds(
        20,
        [](gpointer flag) {
          *static_cast<bool*>(flag) = true;
          return G_SOURCE_REMOVE;
        },
        &gave_up);
    while (!done() && !gave_up) g_main_context_iteration(nullptr, TRUE);
    if (!gave_up) g_source_remove(guard);
    ASSERT_FALSE(gave_up) << "no answer";
  }

  // The page's fetch: create, send, read the body.
  struct Fetched {
    bool ok = false;
    std::string error;
    json head;
    std::string text;
  };
  Fetched fetch(const std::string& url, json extra = json::object()) {
    json args = {{"url", url}, {"method", "GET"}};
    args.update(extra);
    Answer created = call("fetch", args);
    if (!created.ok) return {false, created.value.get<std::string>(), {}, {}};
    json rid = created.value.at("rid");
    Answer head = call("fetch_send", {{"rid", rid}});
    if (!head.ok) return {false, head.value.get<std::string>(), {}, {}};
    Answer body = call("fetch_read_body", {{"rid", rid}});
    if (!body.ok) return {false, body.value.get<std::string>(), {}, {}};
    return {true, "", head.value, body.value.at("text").get<std::string>()};
  }

  static constexpr const char* kLibraryDomains[] = {"GLib", "GLib-GIO", "GLib-GObject", "libsoup"};
  std::vector<guint> log_handlers_;
  std::vector<std::string> library_warnings_;
  TestServer server_;
  fs::path root_;
  fs::path data_dir_;
  GTlsDatabase* database_ = nullptr;
  std::vector<json> scope_;
  std::unique_ptr<HttpPlugin> plugin_;
};

TEST_F(HttpPluginTest, FetchWithinScope) {
  Fetched got = fetch(server_.base() + "/hello?x=1");
  ASSERT_TRUE(got.ok) << got.error;
  EXPECT_EQ(got.text, "hello");
  EXPECT_EQ(got.head.at("status"), 200);
  EXPECT_EQ(got.head.at("statusText"), "OK");
  EXPECT_EQ(got.head.at("url"), server_.base() + "/hello?x=1");
  bool found = false;
  for (const auto& pair : got.head.at("headers")) found |= pair == json::array({"X-Test", "yes"});
  EXPECT_TRUE(found) << got.head.dump();
  EXPECT_EQ(server_.hits("/hello"), 1);
}

TEST_F(HttpPluginTest, AStrayPercentInAnAdmittedAddressIsSentAsChecked) {
  for (const char* query : {"type=json%", "x=%zz&y=1%2", "%"}) {
    Fetched got = fetch(server_.base() + "/hello?" + query);
    ASSERT_TRUE(got.ok) << query << ": " << got.error;
    EXPECT_EQ(got.text, "hello");
    std::string sent = std::regex_replace(query, std::regex("%(?![0-9A-Fa-f]{2})"), "%25");
    EXPECT_EQ(server_.raw_query("/hello"), sent);
    EXPECT_EQ(got.head.at("url"), server_.base() + "/hello?" + sent);
  }
}

TEST_F(HttpPluginTest, FetchSendAnswersAtTheHeadersAndTheBodyIsWaitedFor) {
  // The page may ask for the body before or after it has arrived.
  for (bool asked_first : {true, false}) {
    SCOPED_TRACE(asked_first ? "asked before it arrived" : "asked after it arrived");
    Answer created = call("fetch", {{"url", server_.base() + "/late-body"}});
    ASSERT_TRUE(created.ok);
    const json rid = created.value.at("rid");
    Answer head = call("fetch_send", {{"rid", rid}});
    ASSERT_TRUE(head.ok) << head.value.dump();
    EXPECT_EQ(head.value.at("status"), 200);
    ASSERT_TRUE(server_.holds_late_body()) << "the body was not held back";
    const int finished_before = server_.finished();

    std::shared_ptr<Answer> body;
    if (asked_first) body = begin("fetch_read_body", {{"rid", rid}});
    server_.release_late_body("late but whole");
    if (!asked_first) {
      wait_for([&] { return server_.finished() > finished_before; });
      body = begin("fetch_read_body", {{"rid", rid}});
    }
    wait_for([&] { return body->done; });
    ASSERT_TRUE(body->ok) << body->value.dump();
    EXPECT_EQ(body->value.at("text"), "late but whole");
    EXPECT_FALSE(call("fetch_read_body", {{"rid", rid}}).ok) << "the request is freed";
  }
}

TEST_F(HttpPluginTest, RedirectsAreFollowedOnlyInsideTheScope) {
  Fetched inside = fetch(server_.base() + "/to-inside");
  ASSERT_TRUE(inside.ok) << inside.error;
  EXPECT_EQ(inside.text, "hello");
  EXPECT_EQ(inside.head.at("url"), server_.base() + "/hello");

  scope_ = {{{"url", server_.base() + "/to-*"}}};
  struct Case {
    std::string path;
    std::string error;
  };
  const Case cases[] = {
      {"/to-outside",
       "url not allowed on the configured scope: " + server_.other_host_base() + "/outside"},
      {"/to-outside-path",
       "url not allowed on the configured scope: " + server_.base() + "/private/secret"},
  };
  for (const auto& c : cases) {
    Fetched got = fetch(server_.base() + c.path);
    EXPECT_FALSE(got.ok) << c.path;
    EXPECT_EQ(got.error, c.error);
  }
  EXPECT_EQ(server_.hits("/outside"), 0);
  EXPECT_EQ(server_.hits("/private/secret"), 0);

  scope_ = {{{"url", server_.base() + "/*"}}};
  Fetched loop = fetch(server_.base() + "/loop");
  EXPECT_FALSE(loop.ok);
  EXPECT_EQ(loop.error, "too many redirects");
  EXPECT_EQ(server_.hits("/loop"), HttpPlugin::kMaxRedirects + 1);
}

TEST_F(HttpPluginTest, AddressesOutsideTheScopeAreNeverSent) {
  const std::string refused[] = {
      server_.other_host_base() + "/hello",
      "http://127.0.0.1:" + server_.base().substr(server_.base().rfind(':') + 1) + "/hello",
      "https://127.0.0.1:" +
          std::to_string(std::stoi(server_.base().substr(server_.base().rfind(':') + 1)) + 1) +
          "/hello",
      "https://127.0.0.1@localhost:" + server_.base().substr(server_.base().rfind(':') + 1) +
          "/hello",
      "not an address",
  };
  for (const auto& url : refused) {
    Fetched got = fetch(url);
    EXPECT_FALSE(got.ok) << url;
    EXPECT_EQ(got.error, "url not allowed on the configured scope: " + url);
  }
  EXPECT_EQ(server_.hits("/hello"), 0);
}

TEST_F(HttpPluginTest, OversizedBodiesFailCleanly) {
  for (const char* path : {"/big", "/big-chunked"}) {
    Fetched got = fetch(server_.base() + path);
    EXPECT_FALSE(got.ok) << path;
    EXPECT_EQ(got.error, "response body larger than 4194304 bytes") << path;
  }
  // The plugin carries on afterwards.
  EXPECT_TRUE(fetch(server_.base() + "/hello").ok);
}

TEST_F(HttpPluginTest, APageMayBoundItsBodyBelowTheLimit) {
  struct Case {
    std::string path;
    json limit;
    std::string error;  // empty: the body arrives
  };
  const Case cases[] = {
      {"/hello", 5, ""},  // "hello": exactly at the bound
      {"/hello", 4, "response body larger than 4 bytes"},
      {"/big-chunked", 1024, "response body larger than 1024 bytes"},
      {"/big", 1024, "response body larger than 1024 bytes"},
      // A bound above the plugin's own cannot lift it.
      {"/big", HttpPlugin::kMaxBodyBytes * 2, "response body larger than 4194304 bytes"},
      {"/hello", nullptr, ""},
  };
  for (const auto& c : cases) {
    Fetched got = fetch(server_.base() + c.path, {{"maxBodyBytes", c.limit}});
    EXPECT_EQ(got.ok, c.error.empty()) << c.path << " " << c.limit.dump() << " " << got.error;
    EXPECT_EQ(got.error, c.error) << c.path << " " << c.limit.dump();
    if (c.error.empty()) {
      EXPECT_EQ(got.text, "hello");
    }
  }
}

TEST_F(HttpPluginTest, UntrustedCertificatesAreRefused) {
  plugin_ = std::make_unique<HttpPlugin>();  // the system's authorities only
  ASSERT_TRUE(plugin_->initialize({"pl.example.test", "Test", data_dir_}).ok());
  Fetched got = fetch(server_.base() + "/hello");
  EXPECT_FALSE(got.ok);
  EXPECT_FALSE(got.error.empty());
  EXPECT_EQ(got.text, "");
}

TEST_F(HttpPluginTest, BodyTextIsValidUtf8) {
  Fetched got = fetch(server_.base() + "/bad-utf8");
  ASSERT_TRUE(got.ok) << got.error;
  EXPECT_EQ(got.text, "ok\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD!");
  EXPECT_NO_THROW(json(got.text).dump());
}

TEST_F(HttpPluginTest, CancelAbortsARequestInFlight) {
  Answer created = call("fetch", {{"url", server_.base() + "/slow"}});
  ASSERT_TRUE(created.ok);
  json rid = created.value.at("rid");
  auto sent = begin("fetch_send", {{"rid", rid}});
  wait_for([&] { return server_.hits("/slow") == 1; });
  Answer cancelled = call("fetch_cancel", {{"rid", rid}});
  EXPECT_TRUE(cancelled.ok);
  wait_for([&] { return sent->done; });
  EXPECT_FALSE(sent->ok);
  EXPECT_EQ(sent->value, "request cancelled");
  EXPECT_FALSE(call("fetch_read_body", {{"rid", rid}}).ok);
}

TEST_F(HttpPluginTest, BadArgumentsAreRejected) {
  struct Case {
    std::string command;
    json args;
  };
  const Case cases[] = {
      {"fetch", json::object()},
      {"fetch", {{"url", 5}}},
      {"fetch", {{"url", server_.base() + "/hello"}, {"method", "GE T"}}},
      {"fetch", {{"url", server_.base() + "/hello"}, {"method", "CONNECT"}}},
      {"fetch", {{"url", server_.base() + "/hello"}, {"headers", {{"Host", "elsewhere"}}}}},
      {"fetch", {{"url", server_.base() + "/hello"}, {"headers", {{"X-A", "1\r\nX-B: 2"}}}}},
      {"fetch", {{"url", server_.base() + "/hello"}, {"headers", "nope"}}},
      {"fetch", {{"url", server_.base() + "/hello"}, {"body", 12}}},
      {"fetch", {{"url", server_.base() + "/hello"}, {"maxBodyBytes", 0}}},
      {"fetch", {{"url", server_.base() + "/hello"}, {"maxBodyBytes", -5}}},
      {"fetch", {{"url", server_.base() + "/hello"}, {"maxBodyBytes", 1.5}}},
      {"fetch", {{"url", server_.base() + "/hello"}, {"maxBodyBytes", "64"}}},
      {"fetch_send", {{"rid", 999}}},
      {"fetch_send", {{"rid", "1"}}},
      {"fetch_read_body", json::object()},
  };
  for (const auto& c : cases) {
    Answer got = call(c.command, c.args);
    EXPECT_FALSE(got.ok) << c.command << " " << c.args.dump();
    EXPECT_TRUE(got.value.is_string());
  }
  PluginCall unknown;
  unknown.command = "fetch_everything";
  EXPECT_FALSE(plugin_->handle_command(unknown));
  EXPECT_EQ(server_.hits("/hello"), 0);
}

TEST_F(HttpPluginTest, CookiesOutliveThePlugin) {
  ASSERT_TRUE(fetch(server_.base() + "/set-cookie").ok);
  struct stat written {};
  ASSERT_EQ(stat((data_dir_ / ".cookies").c_str(), &written), 0);
  EXPECT_EQ(written.st_mode & 0777, 0600u);  // private while running, not only after exit
  plugin_->on_exit();
  start_plugin();
  Fetched got = fetch(server_.base() + "/echo-cookie");
  ASSERT_TRUE(got.ok) << got.error;
  EXPECT_EQ(got.text, "session=abc123");

  struct stat info {};
  ASSERT_EQ(stat((data_dir_ / ".cookies").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(data_dir_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

// The station sets its cookie again with every answer. A kill at any moment must leave the file
// with the old cookie or the new one, so the file is only ever replaced whole, never cut short
// and written again in place.
TEST_F(HttpPluginTest, AChangedCookieReplacesTheFileWhole) {
  auto stored = [&] {
    std::ifstream file(data_dir_ / ".cookies");
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  };
  ASSERT_TRUE(fetch(server_.base() + "/set-cookie").ok);
  wait_for([&] { return stored().find("\tsession\tabc123\t") != std::string::npos; });
  int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, data_dir_.c_str(), IN_MODIFY | IN_MOVED_TO), 0);
  ASSERT_TRUE(fetch(server_.base() + "/set-cookie?def456").ok);
  wait_for([&] { return stored().find("\tsession\tdef456\t") != std::string::npos; });

  int edited_in_place = 0, replaced = 0;
  alignas(inotify_event) char buffer[4096];
  for (ssize_t got; (got = read(watch, buffer, sizeof buffer)) > 0;) {
    for (char* at = buffer; at < buffer + got;) {
      auto* event = reinterpret_cast<inotify_event*>(at);
      if (event->len && std::string(event->name) == ".cookies") {
        if (event->mask & IN_MODIFY) ++edited_in_place;
        if (event->mask & IN_MOVED_TO) ++replaced;
      }
      at += sizeof(inotify_event) + event->len;
    }
  }
  close(watch);
  EXPECT_EQ(edited_in_place, 0);
  EXPECT_EQ(replaced, 1);
  struct stat info {};
  ASSERT_EQ(stat((data_dir_ / ".cookies").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(HttpPluginTest, UnusableDataFolderFailsInitialisation) {
  fs::create_directories(root_ / "dir-as-cookie-file" / ".cookies");
  std::ofstream(root_ / "plain-file") << "x";
  for (const fs::path& dir : {root_ / "plain-file" / "below", root_ / "dir-as-cookie-file"}) {
    HttpPlugin plugin;
    EXPECT_FALSE(plugin.initialize({"pl.example.test", "Test", dir}).ok()) << dir;
  }
}

// A body that keeps trickling in, a byte far more often than any one read's time-out, still has
// one deadline from its headers: whether the page asks for it before or after the deadline, it
// hears why it broke off, and the connection is closed instead of kept open for ever.
TEST_F(HttpPluginTest, ABodyMustBeWholeWithinOneDeadlineFromItsHeaders) {
  plugin_->set_deadlines_for_testing(std::chrono::milliseconds(300), std::chrono::minutes(10));
  for (bool asked_first : {true, false}) {
    SCOPED_TRACE(asked_first ? "asked before the deadline" : "asked after the deadline");
    json rid = sent(server_.base() + "/trickle");
    ASSERT_EQ(server_.trickling(), 1u);
    if (!asked_first) wait_for([&] { return server_.trickling() == 0; });
    Answer body = call("fetch_read_body", {{"rid", rid}});
    EXPECT_FALSE(body.ok);
    EXPECT_EQ(body.value, "the body did not arrive in time");
    wait_for([&] { return server_.trickling() == 0; });
    EXPECT_FALSE(call("fetch_read_body", {{"rid", rid}}).ok) << "the request is freed";
  }
  // A body that is whole in time still arrives.
  Fetched got = fetch(server_.base() + "/hello");
  ASSERT_TRUE(got.ok) << got.error;
  EXPECT_EQ(got.text, "hello");
}

// A page that gives up on a request cancels it: the connection it held is closed and the host
// takes the next request at once, although every connection allowed to it was held.
TEST_F(HttpPluginTest, ACancelledRequestFreesItsConnection) {
  plugin_->set_deadlines_for_testing(std::chrono::minutes(10),
                                     std::chrono::minutes(10));  // only the cancel ends them
  std::vector<json> rids;
  for (size_t i = 0; i < HttpPlugin::kMaxConnectionsPerHost; ++i) {
    rids.push_back(sent(server_.base() + "/trickle"));
  }
  ASSERT_EQ(server_.trickling(), HttpPlugin::kMaxConnectionsPerHost);
  for (const json& rid : rids) EXPECT_TRUE(call("fetch_cancel", {{"rid", rid}}).ok);
  wait_for([&] { return server_.trickling() == 0; });
  Fetched got = fetch(server_.base() + "/hello");
  EXPECT_TRUE(got.ok) << got.error;
  for (const json& rid : rids) EXPECT_FALSE(call("fetch_read_body", {{"rid", rid}}).ok);
}

// Answers that never end, as many as one host may hold but one, leave room for another request
// to the same host.
TEST_F(HttpPluginTest, StuckAnswersDoNotQueueTheNextRequestToTheirHost) {
  plugin_->set_deadlines_for_testing(std::chrono::minutes(10), std::chrono::minutes(10));
  for (size_t i = 0; i + 1 < HttpPlugin::kMaxConnectionsPerHost; ++i) {
    sent(server_.base() + "/trickle");
  }
  ASSERT_EQ(server_.trickling(), HttpPlugin::kMaxConnectionsPerHost - 1);
  Fetched got = fetch(server_.base() + "/hello");
  EXPECT_TRUE(got.ok) << got.error;
}

// To any other window a request's id names nothing: it can neither send nor read it, and its
// cancel leaves it alone.
TEST_F(HttpPluginTest, ARequestBelongsToTheWindowThatMadeIt) {
  Answer created = call("fetch", {{"url", server_.base() + "/late-body"}});
  ASSERT_TRUE(created.ok);
  const json rid = created.value.at("rid");
  Answer foreign_send = call("fetch_send", {{"rid", rid}}, "notification");
  EXPECT_FALSE(foreign_send.ok);
  EXPECT_EQ(foreign_send.value, "unknown request");
  EXPECT_EQ(server_.hits("/late-body"), 0);
  ASSERT_TRUE(call("fetch_send", {{"rid", rid}}).ok);
  for (const char* command : {"fetch_cancel", "fetch_cancel_body", "fetch_read_body"}) {
    Answer foreign = call(command, {{"rid", rid}}, "notification");
    if (std::string(command) == "fetch_read_body") {
      EXPECT_FALSE(foreign.ok);
      EXPECT_EQ(foreign.value, "unknown request");
    } else {
      EXPECT_TRUE(foreign.ok) << command;  // as for any id that names nothing
    }
  }
  server_.release_late_body("still mine");
  Answer body = call("fetch_read_body", {{"rid", rid}});
  ASSERT_TRUE(body.ok) << body.value.dump();
  EXPECT_EQ(body.value.at("text"), "still mine");
}

// One window cannot take the slots of the others; a request gives its slot back as soon as it is
// over (read or cancelled), not when it is forgotten.
TEST_F(HttpPluginTest, EachWindowHasItsOwnShareOfRequests) {
  const std::string url = server_.base() + "/hello";
  auto fill = [&](const std::string& window) {
    std::vector<json> rids;
    for (size_t i = 0; i < HttpPlugin::kMaxOpenRequestsPerWindow; ++i) {
      Answer created = call("fetch", {{"url", url}}, window);
      EXPECT_TRUE(created.ok) << window << " " << i;
      if (created.ok) rids.push_back(created.value.at("rid"));
    }
    return rids;
  };
  std::vector<json> mine = fill("main");
  Answer over = call("fetch", {{"url", url}});
  EXPECT_FALSE(over.ok);
  EXPECT_EQ(over.value, "too many open requests");
  EXPECT_TRUE(call("fetch", {{"url", url}}, "notification").ok);

  ASSERT_TRUE(call("fetch_cancel", {{"rid", mine[0]}}).ok);
  EXPECT_TRUE(call("fetch", {{"url", url}}).ok) << "a cancelled request still counted";
  ASSERT_TRUE(call("fetch_send", {{"rid", mine[1]}}).ok);
  ASSERT_TRUE(call("fetch_read_body", {{"rid", mine[1]}}).ok);
  EXPECT_TRUE(call("fetch", {{"url", url}}).ok) << "a request that was read still counted";

  // However many windows there are, all of them together stay within the plugin's bound.
  size_t total = HttpPlugin::kMaxOpenRequestsPerWindow + 1;  // main's and notification's
  for (int window = 0;
       total + HttpPlugin::kMaxOpenRequestsPerWindow <= HttpPlugin::kMaxOpenRequests;
       ++window, total += HttpPlugin::kMaxOpenRequestsPerWindow) {
    fill("extra-" + std::to_string(window));
  }
  const size_t room = HttpPlugin::kMaxOpenRequests - total;
  for (size_t i = 0; i < room; ++i) EXPECT_TRUE(call("fetch", {{"url", url}}, "last").ok);
  EXPECT_FALSE(call("fetch", {{"url", url}}, "last").ok) << "beyond the plugin's bound";
}

// A page that has gone (reloaded, or its web process ended) never sends or reads what it asked
// for: its requests give their slots back after a while instead of holding them for good.
TEST_F(HttpPluginTest, UnclaimedRequestsGiveTheirSlotsBack) {
  // The new requests below are never claimed either: the claim time must be long against the
  // time the loop takes to make them, or the first of them would go before the last old one and
  // the share would seem free with an old request still held (seen under the sanitizers).
  plugin_->set_deadlines_for_testing(std::chrono::minutes(10), std::chrono::seconds(2));
  const std::string url = server_.base() + "/hello";
  struct Case {
    const char* window;
    bool sent;  // sent and answered, or never sent
  };
  for (const Case& c : {Case{"main", false}, Case{"notification", true}}) {
    SCOPED_TRACE(c.sent ? "answered, never read" : "never sent");
    std::vector<json> rids;
    for (size_t i = 0; i < HttpPlugin::kMaxOpenRequestsPerWindow; ++i) {
      Answer created = call("fetch", {{"url", url}}, c.window);
      ASSERT_TRUE(created.ok);
      rids.push_back(created.value.at("rid"));
      if (c.sent) {
        ASSERT_TRUE(call("fetch_send", {{"rid", rids.back()}}, c.window).ok);
      }
    }
    // The whole share comes free again.
    size_t made = 0;
    wait_for([&] {
      while (made < rids.size() && call("fetch", {{"url", url}}, c.window).ok) ++made;
      return made == rids.size();
    });
    for (const json& rid : rids) {
      EXPECT_EQ(call("fetch_read_body", {{"rid", rid}}, c.window).value, "unknown request");
    }
  }
}

// The cookies a host may keep, as browsers bound them: a number per host and a size per cookie;
// a cookie that replaces or deletes one the host has is always taken.
TEST_F(HttpPluginTest, CookiesAreBoundedPerHostInNumberAndSize) {
  const size_t per_host = HttpPlugin::kMaxCookiesPerHost;
  auto held = [&] {
    Fetched got = fetch(server_.base() + "/echo-cookie");
    EXPECT_TRUE(got.ok) << got.error;
    std::map<std::string, std::string> cookies;
    std::regex pair("(c[0-9]+)=([^;]*)");
    for (std::sregex_iterator it(got.text.begin(), got.text.end(), pair), end; it != end; ++it) {
      cookies[(*it)[1]] = (*it)[2];
    }
    return cookies;
  };
  const std::string big(HttpPlugin::kMaxCookieBytes, 'v');
  struct Step {
    std::string query;
    size_t count;       // cookies held afterwards
    std::string name;   // one cookie looked at
    std::string value;  // its value afterwards ("": not held)
  };
  const Step steps[] = {
      {"from=0&count=" + std::to_string(per_host + 10), per_host, "c0", "vvvvvvvv"},
      {"from=" + std::to_string(per_host) + "&count=1", per_host, "c" + std::to_string(per_host),
       ""},
      {"from=0&count=1&size=3", per_host, "c0", "vvv"},      // replaces c0
      {"from=1&count=2&max-age=0", per_host - 2, "c1", ""},  // deletes c1 and c2
      {"from=100&count=1&size=" + std::to_string(big.size()), per_host - 2, "c100", ""},
      {"from=100&count=1", per_host - 1, "c100", "vvvvvvvv"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.query);
    ASSERT_TRUE(fetch(server_.base() + "/cookies?" + step.query).ok);
    auto cookies = held();
    EXPECT_EQ(cookies.size(), step.count);
    EXPECT_EQ(cookies.count(step.name) ? cookies[step.name] : "", step.value);
  }
}

// A file that holds more than the bounds (written before they existed) is read within them.
TEST_F(HttpPluginTest, AnOverfullCookieFileIsReadWithinTheBounds) {
  plugin_->on_exit();
  {
    std::ofstream file(data_dir_ / ".cookies");
    file << "# HTTP Cookie File\n\n";
    const long long expires = static_cast<long long>(g_get_real_time() / G_USEC_PER_SEC) + 3600;
    for (int i = 0; i < 600; ++i) {
      const std::string value = i == 0 ? std::string(HttpPlugin::kMaxCookieBytes, 'x') : "v";
      file << "127.0.0.1\tFALSE\t/\tFALSE\t" << expires << "\tc" << i << "\t" << value
           << "\tNone\n";
    }
  }
  start_plugin();
  Fetched got = fetch(server_.base() + "/echo-cookie");
  ASSERT_TRUE(got.ok) << got.error;
  const std::regex name("c[0-9]+=");
  const auto names = std::distance(std::sregex_iterator(got.text.begin(), got.text.end(), name),
                                   std::sregex_iterator());
  EXPECT_EQ(static_cast<size_t>(names), HttpPlugin::kMaxCookiesPerHost);
  EXPECT_EQ(got.text.find("c0="), std::string::npos) << "an oversized cookie was read";
}

// With the trace on, every request is written by host and path; a redirect that is refused is no
// exception, whatever its address holds besides.
TEST_F(HttpPluginTest, ARefusedRedirectIsTracedByHostAndPathOnly) {
  std::vector<std::string> lines;
  g_setenv("G_MESSAGES_DEBUG", kTraceDomain, TRUE);
  guint handler = g_log_set_handler(
      kTraceDomain, G_LOG_LEVEL_DEBUG,
      [](const gchar*, GLogLevelFlags, const gchar* message, gpointer data) {
        static_cast<std::vector<std::string>*>(data)->push_back(message);
      },
      &lines);
  Fetched got = fetch(server_.base() + "/to-secret");
  g_log_remove_handler(kTraceDomain, handler);
  g_unsetenv("G_MESSAGES_DEBUG");
  EXPECT_FALSE(got.ok);
  EXPECT_EQ(got.error.rfind("url not allowed on the configured scope: ", 0), 0u) << got.error;
  bool named = false;
  for (const auto& line : lines) {
    SCOPED_TRACE(line);
    for (const char* secret : {"reader", "hunter2", "token", "s3cret", "#part"}) {
      EXPECT_EQ(line.find(secret), std::string::npos);
    }
    named |= line.find("localhost/outside/place") != std::string::npos;
  }
  EXPECT_TRUE(named) << "no trace line names the refused host and path";
}

}  // namespace
}  // namespace rv::host
