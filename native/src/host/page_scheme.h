#pragma once

#include <webkit2/webkit2.h>

#include <optional>
#include <string>

#include "context/embedded_pages.h"

namespace rv::host {

// The path of a request to the program's own origin, still percent-encoded; none for an address
// under the scheme that names another host. A "%" that starts no valid escape is kept as it is,
// so such a path names no file and falls back like any other unknown one.
std::optional<std::string> own_page_path(const char* uri);

// Serves the embedded pages on the program's own scheme, with the amended policy on every page.
// The table and policy must outlive the web context.
void register_page_scheme(WebKitWebContext* context, const context::EmbeddedPageTable& table,
                          const std::string& base_policy);

}  // namespace rv::host
