#include "host/http_plugin.h"

#include <fcntl.h>
#include <glib/gstdio.h>
#include <libsoup/soup.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "host/cookie_file.h"
#include "host/http_plugin_args.h"
#include "host/http_plugin_impl.h"

namespace rv::host {

namespace {

using nlohmann::json;

constexpr char kCookieFile[] = ".cookies";
constexpr char kUnknown[] = "unknown request";
// Reaching nothing for this long ends a request instead of leaving the page waiting.
constexpr guint kIoTimeoutSeconds = 30;
// The fetch scope names three hosts; each may have its own connections in full.
constexpr guint kMaxConnections = 3 * HttpPlugin::kMaxConnectionsPerHost;

std::optional<uint64_t> rid_of(const json& args) {
  auto rid = args.find("rid");
  if (rid == args.end() || !rid->is_number_unsigned()) return std::nullopt;
  return rid->get<uint64_t>();
}

}  // namespace

void HttpPlugin::Impl::on_cookies_changed() {
  // The jar tells of a change while it holds its own lock, so the jar is read once that is over;
  // the cookies of one answer are written together.
  if (cookie_save_source) return;
  cookie_save_source = g_idle_add_full(
      G_PRIORITY_DEFAULT,
      +[](gpointer data) {
        auto* impl = static_cast<Impl*>(data);
        impl->cookie_save_source = 0;
        impl->save_cookies();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
}

void HttpPlugin::Impl::save_cookies() {
  std::string text = cookie_file_text(jar.get());
  if (text == cookies_written) return;
  // A temporary file renamed over the old one: a reader, or the next start after a kill, finds
  // the old cookies or the new ones, never a file cut short.
  GError* error = nullptr;
  if (g_file_set_contents_full(cookie_path.c_str(), text.data(), static_cast<gssize>(text.size()),
                               G_FILE_SET_CONTENTS_CONSISTENT, 0600, &error)) {
    cookies_written = std::move(text);
    cookie_write_failed = false;
    return;
  }
  if (!cookie_write_failed) g_printerr("cannot write the cookies: %s\n", error->message);
  cookie_write_failed = true;
  g_error_free(error);
}

namespace {

// A page that knows how large its answers can be bounds what a hostile server can make it hold.
Result<size_t> body_limit_of(const json& args) {
  auto limit = args.find("maxBodyBytes");
  if (limit == args.end() || limit->is_null()) return HttpPlugin::kMaxBodyBytes;
  // Whole numbers arrive signed or unsigned, depending on how the JSON was made.
  bool positive = limit->is_number_unsigned()
                      ? limit->get<uint64_t>() > 0
                      : limit->is_number_integer() && limit->get<int64_t>() > 0;
  if (!positive) return Error{"maxBodyBytes must be a positive whole number"};
  return static_cast<size_t>(std::min<uint64_t>(limit->get<uint64_t>(), HttpPlugin::kMaxBodyBytes));
}

Result<FetchRequestPtr> new_request(const PluginCall& call) {
  const json& args = call.args;
  auto url_arg = args.find("url");
  if (url_arg == args.end() || !url_arg->is_string()) return Error{"fetch needs a url"};
  std::string address = url_arg->get<std::string>();
  auto url = context::parse_url(address);
  // The form that will be sent is the one checked.
  if (url) *url = context::with_stray_percents_encoded(std::move(*url));
  if (!url || !context::url_allowed(*url, call.scope_allow, call.scope_deny)) {
    return Error{kScopeRefusal + address};
  }
  auto request = std::make_shared<FetchRequest>();
  request->url = std::move(*url);
  request->scope_allow = call.scope_allow;
  request->scope_deny = call.scope_deny;
  auto method = parse_method(args.value("method", json("GET")));
  if (!method) return method.error();
  request->method = std::move(*method);
  auto headers = parse_headers(args.value("headers", json()));
  if (!headers) return headers.error();
  request->headers = std::move(*headers);
  if (auto body = args.find("body"); body != args.end() && !body->is_null()) {
    if (!body->is_string()) return Error{"the request body must be text"};
    request->body = body->get<std::string>();
  }
  auto limit = body_limit_of(args);
  if (!limit) return limit.error();
  request->max_body = *limit;
  return request;
}

}  // namespace

HttpPlugin::HttpPlugin() : impl_(std::make_shared<Impl>()) {}

HttpPlugin::~HttpPlugin() { on_exit(); }

void HttpPlugin::set_tls_database_for_testing(GTlsDatabase* database) {
  impl_->tls_database = GObjectPtr<GTlsDatabase>::ref(database);
}

Status HttpPlugin::initialize(const HostEnv& env) {
  std::string dir = env.data_dir.string();
  if (dir.empty()) return Error{"no data folder for the cookie file"};
  if (g_mkdir_with_parents(dir.c_str(), 0700) != 0) {
    return Error{"cannot create " + dir + ": " + std::strerror(errno)};
  }
  impl_->cookie_path = (env.data_dir / kCookieFile).string();
  int fd = ::open(impl_->cookie_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return Error{"cannot open " + impl_->cookie_path + ": " + std::strerror(errno)};
  bool private_mode = ::fchmod(fd, 0600) == 0;
  ::close(fd);
  if (!private_mode) return Error{"cannot make " + impl_->cookie_path + " private"};
  impl_->jar = GObjectPtr<SoupCookieJar>(soup_cookie_jar_new());
  load_cookie_file(impl_->cookie_path, impl_->jar.get(), kCookieBounds);
  impl_->cookies_written = cookie_file_text(impl_->jar.get());
  g_signal_connect_swapped(impl_->jar.get(), "changed",
                           G_CALLBACK(+[](Impl* impl) { impl->on_cookies_changed(); }),
                           impl_.get());
  // libsoup's own bound of two connections per host let two answers that never end queue every
  // other request to their host behind them.
  impl_->session = GObjectPtr<SoupSession>(soup_session_new_with_options(
      "timeout", kIoTimeoutSeconds, "max-conns-per-host",
      static_cast<guint>(kMaxConnectionsPerHost), "max-conns", kMaxConnections, nullptr));
  if (impl_->tls_database) {
    soup_session_set_tls_database(impl_->session.get(), impl_->tls_database.get());
  }
  soup_session_add_feature(impl_->session.get(), SOUP_SESSION_FEATURE(impl_->jar.get()));
  return {};
}

bool HttpPlugin::handle_command(PluginCall& call) {
  Impl& impl = *impl_;
  const std::string& command = call.command;
  if (command != "fetch" && command != "fetch_send" && command != "fetch_read_body" &&
      command != "fetch_cancel" && command != "fetch_cancel_body") {
    return false;
  }
  if (!impl.session) {
    call.responder.reject("the HTTP plugin is not running");
  } else if (command == "fetch") {
    impl.create(call);
  } else {
    impl.act_on(call);
  }
  return true;
}

void HttpPlugin::Impl::create(PluginCall& call) {
  // Each window has its share, so that one page cannot keep the others from the network.
  if (requests.size() >= kMaxOpenRequests ||
      open_requests(call.window_label) >= kMaxOpenRequestsPerWindow) {
    return call.responder.reject("too many open requests");
  }
  auto request = new_request(call);
  if (!request) return call.responder.reject(request.error().message);
  (*request)->rid = next_rid++;
  (*request)->window = call.window_label;
  requests.emplace((*request)->rid, *request);
  arm_deadline(*request);  // for the page to send it
  call.responder.resolve({{"rid", (*request)->rid}});
}

void HttpPlugin::Impl::act_on(PluginCall& call) {
  const std::string& command = call.command;
  auto rid = rid_of(call.args);
  auto found = rid ? requests.find(*rid) : requests.end();
  // Another window's request is answered as one that does not exist: its id tells that page
  // nothing.
  FetchRequestPtr request = found == requests.end() || found->second->window != call.window_label
                                ? nullptr
                                : found->second;
  if (command == "fetch_cancel" || command == "fetch_cancel_body") {
    if (request) {
      request->failure = kCancelled;
      drop(request);
    }
    call.responder.resolve(nullptr);
  } else if (!request) {
    call.responder.reject(kUnknown);
  } else if (command == "fetch_send") {
    if (request->state != FetchRequest::State::kCreated) {
      call.responder.reject("the request was sent already");
    } else {
      request->send_responder = std::move(call.responder);
      start(request);
    }
  } else {
    read_body(request, std::move(call.responder));
  }
}

void HttpPlugin::set_deadlines_for_testing(std::chrono::milliseconds body,
                                           std::chrono::milliseconds claim) {
  impl_->body_deadline = body;
  impl_->claim_deadline = claim;
}

void HttpPlugin::on_exit() {
  impl_->abort_all();
  if (impl_->session) soup_session_abort(impl_->session.get());
  impl_->session.reset();
  // A change whose write still waits for the loop is written now.
  if (impl_->cookie_save_source) g_source_remove(impl_->cookie_save_source);
  impl_->cookie_save_source = 0;
  if (impl_->jar) {
    impl_->save_cookies();
    // The session may let go of the jar later than this; it must not call back into a plugin
    // that is gone.
    g_signal_handlers_disconnect_by_data(impl_->jar.get(), impl_.get());
  }
  impl_->jar.reset();
  if (!impl_->cookie_path.empty()) g_chmod(impl_->cookie_path.c_str(), 0600);
}

}  // namespace rv::host
