#include "host/page_json.h"

namespace rv::host {
namespace {

constexpr std::string_view kReplacementEscape = "\\ufffd";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of a "\uXXXX" escape starting at text[at]; none when there is no such escape.
std::optional<unsigned> unicode_escape(std::string_view text, size_t at) {
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return std::nullopt;
  unsigned unit = 0;
  for (size_t k = at + 2; k < at + 6; ++k) {
    const int digit = hex_value(text[k]);
    if (digit < 0) return std::nullopt;
    unit = unit * 16 + static_cast<unsigned>(digit);
  }
  return unit;
}

bool is_high_surrogate(unsigned unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(unsigned unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

std::string replace_lone_surrogate_escapes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '\\') {
      out += text[i++];
      continue;
    }
    const std::optional<unsigned> unit = unicode_escape(text, i);
    if (!unit) {
      // Any other escape is two characters; taking both keeps "\\u..." (an escaped backslash
      // before a plain "u") from being read as an escape.
      out.append(text.substr(i, 2));
      i += 2;
      continue;
    }
    if (is_high_surrogate(*unit)) {
      const std::optional<unsigned> next = unicode_escape(text, i + 6);
      if (next && is_low_surrogate(*next)) {
        out.append(text.substr(i, 12));
        i += 12;
        continue;
      }
    }
    if (is_high_surrogate(*unit) || is_low_surrogate(*unit)) {
      out += kReplacementEscape;
    } else {
      out.append(text.substr(i, 6));
    }
    i += 6;
  }
  return out;
}

std::optional<nlohmann::json> parse_page_json(std::string_view text) {
  using nlohmann::json;
  if (text.size() > kMaxPageMessageBytes) return std::nullopt;
  const std::string repaired = replace_lone_surrogate_escapes(text);
  bool too_deep = false;
  // The parser itself keeps its own stack on the heap; the callback sees each container as it
  // opens, with the number of containers around it.
  const json::parser_callback_t bound = [&too_deep](int depth, json::parse_event_t event, json&) {
    const bool opens =
        event == json::parse_event_t::object_start || event == json::parse_event_t::array_start;
    if (opens && depth >= kMaxPageJsonDepth) too_deep = true;
    return !too_deep;
  };
  json value = json::parse(repaired, bound, false);
  if (too_deep || value.is_discarded()) return std::nullopt;
  return value;
}

}  // namespace rv::host
