#include "host/cookie_file.h"

#include <map>
#include <string>

#include "host/gobject_ptr.h"

namespace rv::host {

namespace {

const char* same_site_name(SoupSameSitePolicy policy) {
  switch (policy) {
    case SOUP_SAME_SITE_POLICY_STRICT:
      return "Strict";
    case SOUP_SAME_SITE_POLICY_LAX:
      return "Lax";
    default:
      return "None";
  }
}

}  // namespace

void load_cookie_file(const std::string& path, SoupCookieJar* jar, const CookieBounds& bounds) {
  // A read-only text jar parses the file and writes nothing back.
  GObjectPtr<SoupCookieJar> stored(soup_cookie_jar_text_new(path.c_str(), TRUE));
  GSList* cookies = soup_cookie_jar_all_cookies(stored.get());
  std::map<std::string, size_t> per_domain;
  size_t taken = 0;
  for (GSList* item = cookies; item; item = item->next) {
    auto* cookie = static_cast<SoupCookie*>(item->data);
    const char* domain = soup_cookie_get_domain(cookie);
    size_t& held = per_domain[domain[0] == '.' ? domain + 1 : domain];
    if (taken < bounds.total && held < bounds.per_host && cookie_bytes(cookie) <= bounds.bytes) {
      ++held;
      ++taken;
      soup_cookie_jar_add_cookie(jar, cookie);  // takes it over
    } else {
      soup_cookie_free(cookie);
    }
  }
  g_slist_free(cookies);
}

std::string cookie_file_text(SoupCookieJar* jar) {
  std::string text = "# HTTP Cookie File\n\n";
  GSList* cookies = soup_cookie_jar_all_cookies(jar);
  for (GSList* item = cookies; item; item = item->next) {
    auto* cookie = static_cast<SoupCookie*>(item->data);
    GDateTime* expires = soup_cookie_get_expires(cookie);
    if (!expires) continue;
    const char* domain = soup_cookie_get_domain(cookie);
    char* line = g_strdup_printf("%s%s\t%s\t%s\t%s\t%lld\t%s\t%s\t%s\n",
                                 soup_cookie_get_http_only(cookie) ? "#HttpOnly_" : "", domain,
                                 domain[0] == '.' ? "TRUE" : "FALSE", soup_cookie_get_path(cookie),
                                 soup_cookie_get_secure(cookie) ? "TRUE" : "FALSE",
                                 static_cast<long long>(g_date_time_to_unix(expires)),
                                 soup_cookie_get_name(cookie), soup_cookie_get_value(cookie),
                                 same_site_name(soup_cookie_get_same_site_policy(cookie)));
    text += line;
    g_free(line);
  }
  g_slist_free_full(cookies, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
  return text;
}

}  // namespace rv::host
