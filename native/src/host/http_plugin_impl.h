#pragma once
// The fetch plugin's inner parts, shared by its command side (http_plugin.cc) and the side that
// carries requests out (http_requests.cc).

#include <gio/gio.h>
#include <libsoup/soup.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "context/url_pattern.h"
#include "host/cookie_bounds.h"
#include "host/gobject_ptr.h"
#include "host/http_plugin.h"

namespace rv::host {

inline constexpr char kScopeRefusal[] = "url not allowed on the configured scope: ";
inline constexpr char kCancelled[] = "request cancelled";
inline constexpr CookieBounds kCookieBounds{HttpPlugin::kMaxCookiesPerHost,
                                            HttpPlugin::kMaxCookieBytes, HttpPlugin::kMaxCookies};

struct FetchRequest {
  uint64_t rid = 0;
  std::string window;  // the label of the window whose page made it; no other may touch it
  context::ParsedUrl url;
  std::string method;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;
  std::vector<nlohmann::json> scope_allow;
  std::vector<nlohmann::json> scope_deny;
  int redirects = 0;
  // kReading: fetch_send has its answer and the body is still arriving. kFailed: the body broke
  // off after the headers; fetch_read_body hears why.
  enum class State { kCreated, kSending, kReading, kDone, kFailed } state = State::kCreated;
  GObjectPtr<GCancellable> cancellable{g_cancellable_new()};
  GObjectPtr<SoupMessage> message;
  GObjectPtr<GInputStream> stream;
  bool read_pending = false;  // a read holds the stream: it is closed when the read is over
  guint deadline = 0;         // source that ends a body still arriving when its time is up
  std::optional<Responder> send_responder;
  std::optional<Responder> body_responder;
  std::string received;
  std::string failure;  // why the body broke off (kFailed)
  // A page may ask for less, never for more.
  size_t max_body = HttpPlugin::kMaxBodyBytes;
};

using FetchRequestPtr = std::shared_ptr<FetchRequest>;

struct HttpPlugin::Impl : std::enable_shared_from_this<HttpPlugin::Impl> {
  GObjectPtr<SoupSession> session;
  GObjectPtr<SoupCookieJar> jar;
  GObjectPtr<GTlsDatabase> tls_database;
  std::string cookie_path;
  std::string cookies_written;  // what the file holds, so that an unchanged jar writes nothing
  bool cookie_write_failed = false;
  guint cookie_save_source = 0;
  std::map<uint64_t, FetchRequestPtr> requests;
  uint64_t next_rid = 1;
  std::chrono::milliseconds body_deadline = HttpPlugin::kBodyDeadline;
  std::chrono::milliseconds claim_deadline = HttpPlugin::kClaimDeadline;

  void start(const FetchRequestPtr& request);
  void on_sent(const FetchRequestPtr& request, GAsyncResult* result);
  void follow_redirect(const FetchRequestPtr& request);
  void read_more(const FetchRequestPtr& request);
  void on_read(const FetchRequestPtr& request, GAsyncResult* result);
  void arm_deadline(const FetchRequestPtr& request);
  void on_deadline(const FetchRequestPtr& request);
  void finish(const FetchRequestPtr& request);
  // `logged` stands in the trace for a message that holds more of an address than its host
  // and path.
  void fail(const FetchRequestPtr& request, const std::string& message,
            const std::string& logged = {});
  void drop(const FetchRequestPtr& request);
  void forget(const FetchRequestPtr& request);
  size_t open_requests(const std::string& window) const;
  void create(PluginCall& call);
  void act_on(PluginCall& call);
  void read_body(const FetchRequestPtr& request, Responder responder);
  void abort_all();
  void save_cookies();
  void on_cookies_changed();
};

}  // namespace rv::host
