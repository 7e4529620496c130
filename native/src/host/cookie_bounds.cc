#include "host/cookie_bounds.h"

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

namespace rv::host {

namespace {

// A cookie is replaced by one of the same name, domain and path.
using CookieKey = std::tuple<std::string, std::string, std::string>;

CookieKey key_of(SoupCookie* cookie) {
  return {soup_cookie_get_name(cookie), soup_cookie_get_domain(cookie),
          soup_cookie_get_path(cookie)};
}

bool deletes(SoupCookie* cookie) {
  GDateTime* expires = soup_cookie_get_expires(cookie);
  if (!expires) return false;
  GDateTime* now = g_date_time_new_now_utc();
  const bool past = g_date_time_compare(expires, now) <= 0;
  g_date_time_unref(now);
  return past;
}

// What the answering host sees of the jar now.
std::vector<CookieKey> held_by(SoupCookieJar* jar, const char* host) {
  std::vector<CookieKey> held;
  GSList* cookies = soup_cookie_jar_all_cookies(jar);
  for (GSList* item = cookies; item; item = item->next) {
    auto* cookie = static_cast<SoupCookie*>(item->data);
    if (soup_cookie_domain_matches(cookie, host)) held.push_back(key_of(cookie));
  }
  g_slist_free_full(cookies, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
  return held;
}

bool admit(SoupCookie* cookie, std::vector<CookieKey>& held, const CookieBounds& bounds) {
  if (cookie_bytes(cookie) > bounds.bytes) return false;
  const CookieKey key = key_of(cookie);
  auto found = std::find(held.begin(), held.end(), key);
  if (deletes(cookie)) {
    if (found != held.end()) held.erase(found);
    return true;
  }
  if (found != held.end()) return true;
  if (held.size() >= bounds.per_host) return false;
  held.push_back(key);
  return true;
}

}  // namespace

size_t cookie_bytes(SoupCookie* cookie) {
  auto length = [](const char* text) { return text ? std::char_traits<char>::length(text) : 0; };
  return length(soup_cookie_get_name(cookie)) + length(soup_cookie_get_value(cookie)) +
         length(soup_cookie_get_domain(cookie)) + length(soup_cookie_get_path(cookie));
}

void bound_answer_cookies(SoupMessage* message, SoupCookieJar* jar, const CookieBounds& bounds) {
  SoupMessageHeaders* headers = soup_message_get_response_headers(message);
  std::vector<std::string> offered;
  SoupMessageHeadersIter iter;
  soup_message_headers_iter_init(&iter, headers);
  const char* name;
  const char* value;
  while (soup_message_headers_iter_next(&iter, &name, &value)) {
    if (g_ascii_strcasecmp(name, "Set-Cookie") == 0) offered.emplace_back(value);
  }
  if (offered.empty()) return;
  GUri* origin = soup_message_get_uri(message);
  std::vector<CookieKey> held = held_by(jar, g_uri_get_host(origin));
  std::vector<std::string> kept;
  for (const auto& line : offered) {
    SoupCookie* cookie = soup_cookie_parse(line.c_str(), origin);
    if (!cookie) continue;  // the jar would not take it either
    if (admit(cookie, held, bounds)) kept.push_back(line);
    soup_cookie_free(cookie);
  }
  if (kept.size() == offered.size()) return;
  soup_message_headers_remove(headers, "Set-Cookie");
  for (const auto& line : kept) soup_message_headers_append(headers, "Set-Cookie", line.c_str());
}

}  // namespace rv::host
