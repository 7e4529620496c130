#pragma once

#include <libsoup/soup.h>

#include <string>

#include "host/cookie_bounds.h"

namespace rv::host {

// The cookie file keeps the text format it has always had (one tab-separated line per cookie,
// as libsoup's text jar reads it), but it is replaced whole instead of edited in place: the
// text jar truncates the file before writing a changed cookie back, and a kill in between left
// the listener's session behind.

// Adds to `jar` the unexpired cookies stored in `path`, within the bounds (a file written before
// there were any may hold more); a missing or unreadable file adds none.
void load_cookie_file(const std::string& path, SoupCookieJar* jar, const CookieBounds& bounds);

// The persistent cookies of `jar` as the file holds them. Session cookies end with the run.
std::string cookie_file_text(SoupCookieJar* jar);

}  // namespace rv::host
