#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace rv::host {

// Containers nested deeper than this are refused. Copies and serialisation of a JSON value
// recurse once per level on the main thread's stack, so the bound must hold from the parse on;
// no real page record comes near it.
inline constexpr int kMaxPageJsonDepth = 512;

// JSON text as a page's JSON.stringify wrote it: "\uXXXX" escapes of unpaired UTF-16
// surrogates become "\ufffd" (U+FFFD); a high surrogate directly followed by a low one stays.
// Everything else is left exactly as it was.
std::string replace_lone_surrogate_escapes(std::string_view text);

// Parses JSON text that came from a page: lone surrogates repaired as above, nesting bounded by
// kMaxPageJsonDepth. Nothing when the text is not JSON or nests too deep.
std::optional<nlohmann::json> parse_page_json(std::string_view text);

}  // namespace rv::host
