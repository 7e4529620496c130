#include "host/page_scheme.h"

#include <libsoup/soup.h>

#include "context/page_serving.h"
#include "host/trace.h"
#include "host/windows.h"

namespace rv::host {
namespace {

struct SchemeData {
  const context::EmbeddedPageTable* table;
  std::string policy;
};

void serve(WebKitURISchemeRequest* request, gpointer data) {
  auto* scheme = static_cast<SchemeData*>(data);
  const std::optional<std::string> path = own_page_path(webkit_uri_scheme_request_get_uri(request));
  auto page =
      path ? context::serve_page_request(*scheme->table, scheme->policy, *path) : std::nullopt;
  // A page that never loads is told apart by whether its request reached us at all.
  if (trace_enabled())
    trace("page scheme: " + path.value_or("?") + (page ? " served" : " refused"));
  if (!page) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such page");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GBytes* bytes = g_bytes_new(page->body.data(), page->body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(page->body.size()));
  webkit_uri_scheme_response_set_content_type(response, page->content_type.c_str());
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", page->content_type.c_str());
  if (page->content_security_policy)
    soup_message_headers_append(headers, "Content-Security-Policy",
                                page->content_security_policy->c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace

std::optional<std::string> own_page_path(const char* uri) {
  // Relaxed: a strict parse refuses the whole address over one malformed escape.
  const auto flags = static_cast<GUriFlags>(G_URI_FLAGS_ENCODED | G_URI_FLAGS_PARSE_RELAXED);
  GUri* parsed = g_uri_parse(uri, flags, nullptr);
  if (!parsed) return std::nullopt;
  // Only the app host is ours; anything else under the scheme names nothing we serve.
  std::optional<std::string> path;
  if (g_strcmp0(g_uri_get_host(parsed), "app") == 0) path = g_uri_get_path(parsed);
  g_uri_unref(parsed);
  return path;
}

void register_page_scheme(WebKitWebContext* context, const context::EmbeddedPageTable& table,
                          const std::string& base_policy) {
  auto* data = new SchemeData{&table, base_policy};
  webkit_web_context_register_uri_scheme(context, kPageScheme, serve, data,
                                         [](gpointer d) { delete static_cast<SchemeData*>(d); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // A secure origin may play the https stream and use the clipboard and media session.
  webkit_security_manager_register_uri_scheme_as_secure(security, kPageScheme);
}

}  // namespace rv::host
