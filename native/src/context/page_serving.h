#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context/embedded_pages.h"

namespace rv::context {

// What the page layer answers for one request to the program's own origin.
struct ServedPage {
  std::string key;  // the file that answered
  std::string content_type;
  std::vector<uint8_t> body;
  std::optional<std::string> content_security_policy;  // only for .html
};

// Resolves a request path (query and fragment ignored) to a file of the table with the fallbacks
// ".html", "/index.html" and "index.html"; none when all four miss.
std::optional<ServedPage> serve_page_request(const EmbeddedPageTable& table,
                                             std::string_view base_policy,
                                             std::string_view request_path);

// The base policy with the page's script hash sources added to script-src.
std::string amend_policy(std::string_view base_policy, const std::vector<HashSource>& sources);

std::string content_type_for(std::string_view key);

}  // namespace rv::context
