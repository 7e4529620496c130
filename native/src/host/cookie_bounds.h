#pragma once

#include <libsoup/soup.h>

#include <cstddef>

namespace rv::host {

// How much of the cookie jar one host may fill, as browsers bound it: a number of cookies that
// the host sees, and a size for each (name, value, domain and path together). A server that sets
// new cookies with every answer would otherwise grow the jar, and the file it is written to,
// without end.
struct CookieBounds {
  size_t per_host;
  size_t bytes;
  size_t total;  // over all hosts, for a file read back
};

size_t cookie_bytes(SoupCookie* cookie);

// Takes out of an answer the Set-Cookie lines whose cookies the bounds leave no room for; runs
// before the jar reads the answer. A cookie that replaces or deletes one the host holds is kept.
void bound_answer_cookies(SoupMessage* message, SoupCookieJar* jar, const CookieBounds& bounds);

}  // namespace rv::host
