#include "host/http_plugin.h"

#include <fcntl.h>
#include <glib/gstdio.h>
#include <libsoup/soup.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "context/url_pattern.h"
#include "host/cookie_file.h"
#include "host/gobject_ptr.h"
#include "host/http_plugin_args.h"
#include "host/trace.h"

namespace rv::host {

namespace {

using context::ParsedUrl;
using nlohmann::json;

constexpr char kCookieFile[] = ".cookies";
constexpr char kScopeRefusal[] = "url not allowed on the configured scope: ";
constexpr char kCancelled[] = "request cancelled";
constexpr gsize kReadChunk = 64 * 1024;
// Reaching nothing for this long ends a request instead of leaving the page waiting.
constexpr guint kIoTimeoutSeconds = 30;

struct Request {
  uint64_t rid = 0;
  ParsedUrl url;
  std::string method;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;
  std::vector<json> scope_allow;
  std::vector<json> scope_deny;
  int redirects = 0;
  // kReading: fetch_send has its answer and the body is still arriving. kFailed: the body broke
  // off after the headers; fetch_read_body hears why.
  enum class State { kCreated, kSending, kReading, kDone, kFailed } state = State::kCreated;
  GObjectPtr<GCancellable> cancellable{g_cancellable_new()};
  GObjectPtr<SoupMessage> message;
  GObjectPtr<GInputStream> stream;
  std::optional<Responder> send_responder;
  std::optional<Responder> body_responder;
  std::string received;
  std::string failure;  // why the body broke off (kFailed)
  // A page may ask for less, never for more.
  size_t max_body = HttpPlugin::kMaxBodyBytes;
};

using RequestPtr = std::shared_ptr<Request>;

}  // namespace

struct HttpPlugin::Impl : std::enable_shared_from_this<HttpPlugin::Impl> {
  GObjectPtr<SoupSession> session;
  GObjectPtr<SoupCookieJar> jar;
  GObjectPtr<GTlsDatabase> tls_database;
  std::string cookie_path;
  std::string cookies_written;  // what the file holds, so that an unchanged jar writes nothing
  bool cookie_write_failed = false;
  guint cookie_save_source = 0;
  std::map<uint64_t, RequestPtr> requests;
  uint64_t next_rid = 1;

  void start(const RequestPtr& request);
  void on_sent(const RequestPtr& request, GAsyncResult* result);
  void follow_redirect(const RequestPtr& request);
  void read_more(const RequestPtr& request);
  void on_read(const RequestPtr& request, GAsyncResult* result);
  void finish(const RequestPtr& request);
  void fail(const RequestPtr& request, const std::string& message);
  void drop(const RequestPtr& request);
  void read_body(const RequestPtr& request, Responder responder);
  void abort_all();
  void save_cookies();
  void on_cookies_changed();
};

namespace {

// What an async callback needs: the request, and the plugin only while it still exists.
struct Op {
  std::weak_ptr<HttpPlugin::Impl> impl;
  RequestPtr request;
};

template <void (HttpPlugin::Impl::*Method)(const RequestPtr&, GAsyncResult*)>
void dispatch(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Op> op(static_cast<Op*>(data));
  auto impl = op->impl.lock();
  if (!impl) return;  // the plugin is gone; its callers were answered in on_exit
  ((*impl).*Method)(op->request, result);
}

void close_quietly(GInputStream* stream) {
  if (stream) g_input_stream_close_async(stream, G_PRIORITY_DEFAULT, nullptr, nullptr, nullptr);
}

std::string too_large(size_t limit) {
  return "response body larger than " + std::to_string(limit) + " bytes";
}

bool is_redirect(guint status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Every request passes here: nothing is put together while the trace is off.
template <typename... Parts>
void trace_request(const Request& request, const Parts&... parts) {
  if (!trace_enabled()) return;
  std::string line = "fetch " + std::to_string(request.rid) + ": ";
  (line += ... += parts);
  trace(line);
}

std::optional<uint64_t> rid_of(const json& args) {
  auto rid = args.find("rid");
  if (rid == args.end() || !rid->is_number_unsigned()) return std::nullopt;
  return rid->get<uint64_t>();
}

json header_pairs(SoupMessageHeaders* headers) {
  json pairs = json::array();
  SoupMessageHeadersIter iter;
  soup_message_headers_iter_init(&iter, headers);
  const char* name;
  const char* value;
  while (soup_message_headers_iter_next(&iter, &name, &value)) {
    pairs.push_back({valid_utf8(name), valid_utf8(value)});
  }
  return pairs;
}

// The address as GLib will send it must name the host and port that were checked.
GUri* sendable_uri(const ParsedUrl& url, std::string& error) {
  std::string text = url.serialize(false);
  GError* parse_error = nullptr;
  GUri* uri = g_uri_parse(text.c_str(), static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS), &parse_error);
  if (!uri) {
    error = parse_error ? parse_error->message : "invalid address";
    g_clear_error(&parse_error);
    return nullptr;
  }
  std::string host = url.host;
  if (host.size() > 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
  // GLib reports the scheme's default port for an address that names none.
  int port = g_uri_get_port(uri);
  const char* uri_host = g_uri_get_host(uri);
  if (!uri_host || host != uri_host ||
      (port == -1 ? url.effective_port() : port) != url.effective_port()) {
    g_uri_unref(uri);
    error = "the address cannot be sent as it was checked: " + text;
    return nullptr;
  }
  return uri;
}

}  // namespace

void HttpPlugin::Impl::start(const RequestPtr& request) {
  std::string error;
  GUri* uri = sendable_uri(request->url, error);
  if (!uri) return fail(request, error);
  request->message =
      GObjectPtr<SoupMessage>(soup_message_new_from_uri(request->method.c_str(), uri));
  g_uri_unref(uri);
  SoupMessage* message = request->message.get();
  soup_message_add_flags(message, SOUP_MESSAGE_NO_REDIRECT);
  SoupMessageHeaders* headers = soup_message_get_request_headers(message);
  for (const auto& [name, value] : request->headers) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  if (request->body) {
    GBytes* bytes = g_bytes_new(request->body->data(), request->body->size());
    soup_message_set_request_body_from_bytes(message, nullptr, bytes);
    g_bytes_unref(bytes);
  }
  request->state = Request::State::kSending;
  trace_request(*request, request->method, " ", request->url.host, request->url.pathname());
  soup_session_send_async(session.get(), message, G_PRIORITY_DEFAULT, request->cancellable.get(),
                          dispatch<&Impl::on_sent>, new Op{weak_from_this(), request});
}

void HttpPlugin::Impl::on_sent(const RequestPtr& request, GAsyncResult* result) {
  GError* error = nullptr;
  GInputStream* stream = soup_session_send_finish(session.get(), result, &error);
  if (!stream) {
    bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    std::string text = cancelled ? kCancelled : (error ? error->message : "request failed");
    g_clear_error(&error);
    return fail(request, text);
  }
  request->stream = GObjectPtr<GInputStream>(stream);
  SoupMessage* message = request->message.get();
  guint status = soup_message_get_status(message);
  trace_request(*request, "answered ", std::to_string(status));
  if (is_redirect(status) &&
      soup_message_headers_get_one(soup_message_get_response_headers(message), "Location")) {
    return follow_redirect(request);
  }
  SoupMessageHeaders* headers = soup_message_get_response_headers(message);
  if (soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CONTENT_LENGTH &&
      soup_message_headers_get_content_length(headers) > static_cast<goffset>(request->max_body)) {
    return fail(request, too_large(request->max_body));
  }
  json head = {{"status", status},
               {"statusText", valid_utf8(soup_message_get_reason_phrase(message))},
               {"url", request->url.serialize(false)},
               {"headers", header_pairs(headers)},
               {"rid", request->rid}};
  // The page's time-outs cover the wait for the headers only: it hears of them now, and the body
  // goes on arriving for fetch_read_body, bounded in size and by the session's I/O time-out.
  request->state = Request::State::kReading;
  if (request->send_responder) {
    request->send_responder->resolve(head);
    request->send_responder.reset();
  }
  read_more(request);
}

void HttpPlugin::Impl::follow_redirect(const RequestPtr& request) {
  SoupMessage* message = request->message.get();
  std::string location =
      soup_message_headers_get_one(soup_message_get_response_headers(message), "Location");
  guint status = soup_message_get_status(message);
  close_quietly(request->stream.get());
  request->stream.reset();
  if (++request->redirects > kMaxRedirects) return fail(request, "too many redirects");
  auto next = context::parse_url(location, &request->url);
  if (!next) return fail(request, "invalid redirect address: " + valid_utf8(location));
  *next = context::with_stray_percents_encoded(std::move(*next));
  if (!context::url_allowed(*next, request->scope_allow, request->scope_deny)) {
    return fail(request, kScopeRefusal + next->serialize(false));
  }
  // As browsers do: 303 turns into GET, and so do 301/302 after a POST; the body goes with it.
  bool to_get = (status == 303 && request->method != "HEAD") ||
                ((status == 301 || status == 302) && request->method == "POST");
  if (to_get) {
    request->method = "GET";
    request->body.reset();
    std::erase_if(request->headers, [](const auto& header) {
      return g_ascii_strncasecmp(header.first.c_str(), "content-", 8) == 0;
    });
  }
  request->url = std::move(*next);
  start(request);
}

void HttpPlugin::Impl::read_more(const RequestPtr& request) {
  g_input_stream_read_bytes_async(request->stream.get(), kReadChunk, G_PRIORITY_DEFAULT,
                                  request->cancellable.get(), dispatch<&Impl::on_read>,
                                  new Op{weak_from_this(), request});
}

void HttpPlugin::Impl::on_read(const RequestPtr& request, GAsyncResult* result) {
  GError* error = nullptr;
  GBytes* bytes = g_input_stream_read_bytes_finish(request->stream.get(), result, &error);
  if (!bytes) {
    bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    std::string text = cancelled ? kCancelled : (error ? error->message : "reading failed");
    g_clear_error(&error);
    return fail(request, text);
  }
  gsize size = 0;
  const char* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  if (size == 0) {
    g_bytes_unref(bytes);
    return finish(request);
  }
  if (request->received.size() + size > request->max_body) {
    g_bytes_unref(bytes);
    return fail(request, too_large(request->max_body));
  }
  request->received.append(data, size);
  g_bytes_unref(bytes);
  read_more(request);
}

void HttpPlugin::Impl::finish(const RequestPtr& request) {
  close_quietly(request->stream.get());
  request->stream.reset();
  request->message.reset();
  request->state = Request::State::kDone;
  if (request->body_responder)
    read_body(request, *std::exchange(request->body_responder, std::nullopt));
}

// A failure after the headers is kept for fetch_read_body when the page has not asked yet; any
// other failure answers whoever waits and forgets the request.
void HttpPlugin::Impl::fail(const RequestPtr& request, const std::string& message) {
  g_cancellable_cancel(request->cancellable.get());
  close_quietly(request->stream.get());
  request->stream.reset();
  trace_request(*request, "failed: ", message);
  const bool unasked = request->state == Request::State::kReading && !request->body_responder;
  request->state = Request::State::kFailed;
  request->failure = message;
  if (unasked) return;
  drop(request);
}

void HttpPlugin::Impl::drop(const RequestPtr& request) {
  g_cancellable_cancel(request->cancellable.get());
  close_quietly(request->stream.get());
  request->stream.reset();
  const std::string why = request->failure.empty() ? kCancelled : request->failure;
  for (auto* responder : {&request->send_responder, &request->body_responder}) {
    if (*responder) (*responder)->reject(why);
    responder->reset();
  }
  auto entry = requests.find(request->rid);
  if (entry != requests.end() && entry->second == request) requests.erase(entry);
}

void HttpPlugin::Impl::read_body(const RequestPtr& request, Responder responder) {
  switch (request->state) {
    case Request::State::kCreated:
    case Request::State::kSending:
      return responder.reject("the response has not arrived yet");
    case Request::State::kReading:
      if (request->body_responder) return responder.reject("the body is being read already");
      request->body_responder = std::move(responder);
      return;
    case Request::State::kDone:
      responder.resolve({{"text", response_text(request->received)}});
      break;
    case Request::State::kFailed:
      responder.reject(request->failure);
      break;
  }
  auto entry = requests.find(request->rid);
  if (entry != requests.end() && entry->second == request) requests.erase(entry);
}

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

void HttpPlugin::Impl::abort_all() {
  auto pending = std::move(requests);
  requests.clear();
  for (auto& [rid, request] : pending) {
    request->failure = kCancelled;
    drop(request);
  }
}

// ---- commands --------------------------------------------------------------------------------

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

Result<RequestPtr> new_request(const PluginCall& call) {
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
  auto request = std::make_shared<Request>();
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
  load_cookie_file(impl_->cookie_path, impl_->jar.get());
  impl_->cookies_written = cookie_file_text(impl_->jar.get());
  g_signal_connect_swapped(impl_->jar.get(), "changed",
                           G_CALLBACK(+[](Impl* impl) { impl->on_cookies_changed(); }),
                           impl_.get());
  impl_->session =
      GObjectPtr<SoupSession>(soup_session_new_with_options("timeout", kIoTimeoutSeconds, nullptr));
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
    return true;
  }
  if (command == "fetch") {
    if (impl.requests.size() >= kMaxOpenRequests) {
      call.responder.reject("too many open requests");
      return true;
    }
    auto request = new_request(call);
    if (!request) {
      call.responder.reject(request.error().message);
      return true;
    }
    (*request)->rid = impl.next_rid++;
    impl.requests.emplace((*request)->rid, *request);
    call.responder.resolve({{"rid", (*request)->rid}});
    return true;
  }
  auto rid = rid_of(call.args);
  auto found = rid ? impl.requests.find(*rid) : impl.requests.end();
  RequestPtr request = found == impl.requests.end() ? nullptr : found->second;
  if (command == "fetch_cancel" || command == "fetch_cancel_body") {
    if (request) {
      request->failure = kCancelled;
      impl.drop(request);
    }
    call.responder.resolve(nullptr);
  } else if (!request) {
    call.responder.reject("unknown request");
  } else if (command == "fetch_send") {
    if (request->state != Request::State::kCreated) {
      call.responder.reject("the request was sent already");
    } else {
      request->send_responder = std::move(call.responder);
      impl.start(request);
    }
  } else {
    impl.read_body(request, std::move(call.responder));
  }
  return true;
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

std::string HttpPlugin::page_api_script() const {
  // The response is handed over with its headers, as a browser's fetch does, so the pages'
  // time-outs do not time the body. Its body is asked for at once all the same: the native side
  // never keeps one that a page does not read.
  return R"JS((function () {
  'use strict';
  const host = window.__RV_HOST__;
  if (!host || typeof host !== 'object' || host.http) return;
  function invoke(cmd, args) { return window.__RV_HOST__.core.invoke(cmd, args); }

  function requestHeaders(headers) {
    if (!headers) return [];
    if (Array.isArray(headers)) return headers.map(function (p) { return [String(p[0]), String(p[1])]; });
    if (typeof headers.forEach === 'function') {
      const out = [];
      headers.forEach(function (value, name) { out.push([String(name), String(value)]); });
      return out;
    }
    return Object.keys(headers).map(function (name) { return [name, String(headers[name])]; });
  }

  function responseHeaders(pairs) {
    const list = (Array.isArray(pairs) ? pairs : []).map(function (p) {
      return [String(p[0]).toLowerCase(), String(p[1])];
    });
    function get(name) {
      const key = String(name).toLowerCase();
      const values = list.filter(function (p) { return p[0] === key; }).map(function (p) { return p[1]; });
      return values.length ? values.join(', ') : null;
    }
    return Object.freeze({
      get: get,
      has: function (name) { return get(name) !== null; },
      forEach: function (fn) { list.forEach(function (p) { fn(p[1], p[0]); }); },
      entries: function () { return list.slice()[Symbol.iterator](); },
    });
  }

  function makeResponse(head, body) {
    const status = Number(head.status);
    return Object.freeze({
      ok: status >= 200 && status < 300,
      status: status,
      statusText: String(head.statusText || ''),
      url: String(head.url || ''),
      headers: responseHeaders(head.headers),
      text: function () { return body; },
      json: function () { return body.then(function (text) { return JSON.parse(text); }); },
    });
  }

  function fetch(url, options) {
    const opts = options || {};
    const request = { url: String(url), method: opts.method ? String(opts.method) : 'GET',
      headers: requestHeaders(opts.headers) };
    if (opts.body !== undefined && opts.body !== null) request.body = String(opts.body);
    if (opts.maxBodyBytes !== undefined) request.maxBodyBytes = opts.maxBodyBytes;
    let rid = null;
    return invoke('plugin:http|fetch', request).then(function (answer) {
      rid = answer.rid;
      return invoke('plugin:http|fetch_send', { rid: rid });
    }).then(function (head) {
      const body = invoke('plugin:http|fetch_read_body', { rid: rid }).then(function (answer) {
        return answer && typeof answer.text === 'string' ? answer.text : '';
      });
      // A page that never reads the body does not hear of its failure either.
      body.catch(function () {});
      return makeResponse(head, body);
    });
  }

  Object.defineProperty(host, 'http', { enumerable: true, value: Object.freeze({ fetch: fetch }) });
})();
)JS";
}

}  // namespace rv::host
