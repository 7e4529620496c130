#include <libsoup/soup.h>

#include <algorithm>
#include <string>
#include <utility>

#include "host/http_plugin_args.h"
#include "host/http_plugin_impl.h"
#include "host/trace.h"

namespace rv::host {

namespace {

using context::ParsedUrl;
using nlohmann::json;

constexpr char kTooSlow[] = "the body did not arrive in time";
constexpr gsize kReadChunk = 64 * 1024;

// What an async callback needs: the request, and the plugin only while it still exists.
struct Op {
  std::weak_ptr<HttpPlugin::Impl> impl;
  FetchRequestPtr request;
};

template <void (HttpPlugin::Impl::*Method)(const FetchRequestPtr&, GAsyncResult*)>
void dispatch(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Op> op(static_cast<Op*>(data));
  auto impl = op->impl.lock();
  if (!impl) return;  // the plugin is gone; its callers were answered in on_exit
  ((*impl).*Method)(op->request, result);
}

void close_quietly(GInputStream* stream) {
  if (stream) g_input_stream_close_async(stream, G_PRIORITY_DEFAULT, nullptr, nullptr, nullptr);
}

// Closing the body's stream before its end closes the connection under it, so a request that
// is over never holds one. A stream with a read in progress refuses to close; that read's end
// closes it.
void release_stream(FetchRequest& request) {
  if (request.read_pending) return;
  close_quietly(request.stream.get());
  request.stream.reset();
}

void disarm_deadline(FetchRequest& request) {
  if (request.deadline) g_source_remove(std::exchange(request.deadline, 0));
}

// Ends whatever the request still has going: its deadline, its I/O and its connection.
void stop(FetchRequest& request) {
  disarm_deadline(request);
  g_cancellable_cancel(request.cancellable.get());
  release_stream(request);
}

std::string too_large(size_t limit) {
  return "response body larger than " + std::to_string(limit) + " bytes";
}

bool is_redirect(guint status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Every request passes here: nothing is put together while the trace is off.
template <typename... Parts>
void trace_request(const FetchRequest& request, const Parts&... parts) {
  if (!trace_enabled()) return;
  std::string line = "fetch " + std::to_string(request.rid) + ": ";
  (line += ... += parts);
  trace(line);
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

void HttpPlugin::Impl::start(const FetchRequestPtr& request) {
  disarm_deadline(*request);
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
  // Connected before the session queues the message, so it runs before the jar reads the answer.
  g_signal_connect_object(message, "got-headers",
                          G_CALLBACK(+[](SoupCookieJar* jar, SoupMessage* m) {
                            bound_answer_cookies(m, jar, kCookieBounds);
                          }),
                          jar.get(), G_CONNECT_SWAPPED);
  request->state = FetchRequest::State::kSending;
  trace_request(*request, request->method, " ", request->url.host, request->url.pathname());
  soup_session_send_async(session.get(), message, G_PRIORITY_DEFAULT, request->cancellable.get(),
                          dispatch<&Impl::on_sent>, new Op{weak_from_this(), request});
}

void HttpPlugin::Impl::on_sent(const FetchRequestPtr& request, GAsyncResult* result) {
  GError* error = nullptr;
  GInputStream* stream = soup_session_send_finish(session.get(), result, &error);
  if (request->state != FetchRequest::State::kSending) {
    // Cancelled while the answer was on its way.
    close_quietly(stream);
    if (stream) g_object_unref(stream);
    g_clear_error(&error);
    return;
  }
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
  // goes on arriving for fetch_read_body, bounded in size and by one deadline from now. The
  // session's time-out bounds each read alone, which a byte now and then never reaches.
  request->state = FetchRequest::State::kReading;
  arm_deadline(request);
  if (request->send_responder) {
    request->send_responder->resolve(head);
    request->send_responder.reset();
  }
  read_more(request);
}

// One deadline for whatever the request waits for: a body still arriving, or a page that has not
// sent its request yet or not claimed its answer (gone with its page, which never will).
void HttpPlugin::Impl::arm_deadline(const FetchRequestPtr& request) {
  disarm_deadline(*request);
  const auto wait =
      request->state == FetchRequest::State::kReading ? body_deadline : claim_deadline;
  request->deadline = g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(wait.count()),
      [](gpointer data) -> gboolean {
        auto* op = static_cast<Op*>(data);
        op->request->deadline = 0;  // this source ends by returning
        if (auto impl = op->impl.lock()) impl->on_deadline(op->request);
        return G_SOURCE_REMOVE;
      },
      new Op{weak_from_this(), request}, [](gpointer data) { delete static_cast<Op*>(data); });
}

void HttpPlugin::Impl::on_deadline(const FetchRequestPtr& request) {
  switch (request->state) {
    case FetchRequest::State::kReading:
      return fail(request, kTooSlow);
    case FetchRequest::State::kSending:
      return;  // the page's own time-out gives up on it
    case FetchRequest::State::kCreated:
    case FetchRequest::State::kDone:
    case FetchRequest::State::kFailed:
      trace_request(*request, "unclaimed");
      return drop(request);
  }
}

void HttpPlugin::Impl::follow_redirect(const FetchRequestPtr& request) {
  SoupMessage* message = request->message.get();
  std::string location =
      soup_message_headers_get_one(soup_message_get_response_headers(message), "Location");
  guint status = soup_message_get_status(message);
  release_stream(*request);
  if (++request->redirects > kMaxRedirects) return fail(request, "too many redirects");
  auto next = context::parse_url(location, &request->url);
  if (!next) {
    return fail(request, "invalid redirect address: " + valid_utf8(location),
                "invalid redirect address");
  }
  *next = context::with_stray_percents_encoded(std::move(*next));
  if (!context::url_allowed(*next, request->scope_allow, request->scope_deny)) {
    return fail(request, kScopeRefusal + next->serialize(false),
                "redirect refused: " + next->host + next->pathname());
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

void HttpPlugin::Impl::read_more(const FetchRequestPtr& request) {
  request->read_pending = true;
  g_input_stream_read_bytes_async(request->stream.get(), kReadChunk, G_PRIORITY_DEFAULT,
                                  request->cancellable.get(), dispatch<&Impl::on_read>,
                                  new Op{weak_from_this(), request});
}

void HttpPlugin::Impl::on_read(const FetchRequestPtr& request, GAsyncResult* result) {
  GError* error = nullptr;
  GBytes* bytes = g_input_stream_read_bytes_finish(request->stream.get(), result, &error);
  request->read_pending = false;
  if (request->state != FetchRequest::State::kReading) {
    // Over while this read was on its way (cancelled, out of time): its stream can close now.
    if (bytes) g_bytes_unref(bytes);
    g_clear_error(&error);
    return release_stream(*request);
  }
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

void HttpPlugin::Impl::finish(const FetchRequestPtr& request) {
  release_stream(*request);
  request->message.reset();
  request->state = FetchRequest::State::kDone;
  if (request->body_responder) {
    read_body(request, *std::exchange(request->body_responder, std::nullopt));
  } else {
    arm_deadline(request);  // for the page to claim it
  }
}

// A failure after the headers is kept for fetch_read_body when the page has not asked yet; any
// other failure answers whoever waits and forgets the request.
void HttpPlugin::Impl::fail(const FetchRequestPtr& request, const std::string& message,
                            const std::string& logged) {
  stop(*request);
  trace_request(*request, "failed: ", logged.empty() ? message : logged);
  const bool unasked = request->state == FetchRequest::State::kReading && !request->body_responder;
  request->state = FetchRequest::State::kFailed;
  request->failure = message;
  if (!unasked) return drop(request);
  arm_deadline(request);  // for the page to claim it
}

void HttpPlugin::Impl::drop(const FetchRequestPtr& request) {
  stop(*request);
  if (request->state != FetchRequest::State::kFailed) request->state = FetchRequest::State::kDone;
  const std::string why = request->failure.empty() ? kCancelled : request->failure;
  for (auto* responder : {&request->send_responder, &request->body_responder}) {
    if (*responder) (*responder)->reject(why);
    responder->reset();
  }
  forget(request);
}

// A request is counted against its window's share from its creation until it is forgotten here:
// read, failed, or cancelled.
void HttpPlugin::Impl::forget(const FetchRequestPtr& request) {
  disarm_deadline(*request);
  auto entry = requests.find(request->rid);
  if (entry != requests.end() && entry->second == request) requests.erase(entry);
}

size_t HttpPlugin::Impl::open_requests(const std::string& window) const {
  return static_cast<size_t>(
      std::count_if(requests.begin(), requests.end(),
                    [&](const auto& entry) { return entry.second->window == window; }));
}

void HttpPlugin::Impl::read_body(const FetchRequestPtr& request, Responder responder) {
  switch (request->state) {
    case FetchRequest::State::kCreated:
    case FetchRequest::State::kSending:
      return responder.reject("the response has not arrived yet");
    case FetchRequest::State::kReading:
      if (request->body_responder) return responder.reject("the body is being read already");
      request->body_responder = std::move(responder);
      return;
    case FetchRequest::State::kDone:
      responder.resolve({{"text", response_text(request->received)}});
      break;
    case FetchRequest::State::kFailed:
      responder.reject(request->failure);
      break;
  }
  forget(request);
}

void HttpPlugin::Impl::abort_all() {
  auto pending = std::move(requests);
  requests.clear();
  for (auto& [rid, request] : pending) {
    request->failure = kCancelled;
    drop(request);
  }
}

}  // namespace rv::host
