#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"

namespace rv::host {

// JSON answers must be valid UTF-8: invalid sequences become U+FFFD, as a browser's decoder does.
std::string valid_utf8(std::string_view text);
std::string valid_utf8(const char* text);  // null gives ""
// A response body as text: a leading byte-order mark dropped, then valid_utf8.
std::string response_text(std::string_view body);

// A page's method: a token; the common ones upper-cased; CONNECT, TRACE and TRACK refused.
Result<std::string> parse_method(const nlohmann::json& value);

using HeaderList = std::vector<std::pair<std::string, std::string>>;
// A page's request headers, [[name, value], ...] or {name: value}: names are tokens, values
// carry no line breaks, and the headers browsers keep for themselves are refused.
Result<HeaderList> parse_headers(const nlohmann::json& value);

}  // namespace rv::host
