#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace rv::host {

// Containers nested deeper than this are refused. Copies and serialisation of a JSON value
// recurse once per level on the main thread's stack, so the bound must hold from the parse on;
// no real page record comes near it.
inline constexpr int kMaxPageJsonDepth = 512;

// The longest command message a page may send, in bytes of UTF-8. The largest the pages make is
// a now-playing record: a few hundred bytes as a rule, some 20 KB at most (its texts are cut to
// 500 characters, its cover address to 2,048). Anything longer is refused before it is parsed,
// or even copied out of the engine.
inline constexpr std::size_t kMaxPageMessageBytes = 1024 * 1024;

// JSON text as a page's JSON.stringify wrote it: "\uXXXX" escapes of unpaired UTF-16
// surrogates become "\ufffd" (U+FFFD); a high surrogate directly followed by a low one stays.
// Everything else is left exactly as it was.
std::string replace_lone_surrogate_escapes(std::string_view text);

// Parses JSON text that came from a page: lone surrogates repaired as above, nesting bounded by
// kMaxPageJsonDepth, length by kMaxPageMessageBytes. Nothing when the text is not JSON, nests too
// deep or is too long.
std::optional<nlohmann::json> parse_page_json(std::string_view text);

}  // namespace rv::host
