#pragma once

#include <webkit2/webkit2.h>

#include <string>

#include "context/embedded_pages.h"

namespace rv::host {

// Serves the embedded pages on the program's own scheme, with the amended policy on every page.
// The table and policy must outlive the web context.
void register_page_scheme(WebKitWebContext* context, const context::EmbeddedPageTable& table,
                          const std::string& base_policy);

}  // namespace rv::host
