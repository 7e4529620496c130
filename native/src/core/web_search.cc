#include "core/web_search.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "build_config.h"

namespace rv {
namespace {

constexpr std::size_t kMaxQueryChars = 200;  // Unicode scalar values, after trimming

// One decoded character and the length of its UTF-8 form.
struct Scalar {
  char32_t value;
  std::size_t length;
};

// Strict UTF-8 decoding of the character at the start of text: overlong forms, surrogates and
// values past U+10FFFF are refused, so a query can never smuggle bytes that a browser would read
// differently from what we counted.
std::optional<Scalar> decode_one(std::string_view text) {
  const auto lead = static_cast<uint8_t>(text[0]);
  std::size_t length = 0;
  char32_t value = 0;
  char32_t minimum = 0;
  if (lead < 0x80) {
    return Scalar{lead, 1};
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, value = lead & 0x1F, minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, value = lead & 0x0F, minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, value = lead & 0x07, minimum = 0x10000;
  } else {
    return std::nullopt;
  }
  if (text.size() < length) return std::nullopt;
  for (std::size_t k = 1; k < length; ++k) {
    const auto next = static_cast<uint8_t>(text[k]);
    if ((next & 0xC0) != 0x80) return std::nullopt;
    value = (value << 6) | (next & 0x3F);
  }
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    return std::nullopt;
  }
  return Scalar{value, length};
}

// The characters with the Unicode White_Space property.
bool is_white_space(char32_t c) {
  if ((c >= 0x09 && c <= 0x0D) || (c >= 0x2000 && c <= 0x200A)) return true;
  constexpr std::array<char32_t, 9> kSingles = {0x20,   0x85,   0xA0,   0x1680, 0x2028,
                                                0x2029, 0x202F, 0x205F, 0x3000};
  for (char32_t s : kSingles) {
    if (c == s) return true;
  }
  return false;
}

// The query without white space at either end, or none when it is not valid UTF-8 or its
// trimmed length is outside 1..kMaxQueryChars. One pass, nothing allocated: a page may send a
// text of any size.
std::optional<std::string_view> checked_query(std::string_view query) {
  std::size_t count = 0;                        // characters so far
  std::size_t first_index = 0, last_index = 0;  // of the first and last non-white character
  std::size_t begin = 0, end = 0;               // their byte bounds
  bool any = false;
  for (std::size_t at = 0; at < query.size();) {
    const std::optional<Scalar> c = decode_one(query.substr(at));
    if (!c) return std::nullopt;
    if (!is_white_space(c->value)) {
      if (!any) first_index = count, begin = at, any = true;
      last_index = count, end = at + c->length;
    }
    ++count;
    at += c->length;
  }
  if (!any || last_index - first_index + 1 > kMaxQueryChars) return std::nullopt;
  return query.substr(begin, end - begin);
}

void append_percent(std::string& out, uint8_t byte) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out.push_back('%');
  out.push_back(kHex[byte >> 4]);
  out.push_back(kHex[byte & 0x0F]);
}

bool is_ascii_alnum(uint8_t b) {
  return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9');
}

// application/x-www-form-urlencoded value over UTF-8.
std::string form_encode(std::string_view text) {
  std::string out;
  for (char ch : text) {
    const auto b = static_cast<uint8_t>(ch);
    if (is_ascii_alnum(b) || b == '*' || b == '-' || b == '.' || b == '_') {
      out.push_back(ch);
    } else if (b == ' ') {
      out.push_back('+');
    } else {
      append_percent(out, b);
    }
  }
  return out;
}

// The path percent-encode set widened by "/", "%" and "\" (a segment of an https path).
bool in_segment_set(uint8_t b) {
  if (b <= 0x20 || b >= 0x7F) return true;
  constexpr std::string_view kSet = "\"#%/<>?\\`{}";
  return kSet.find(static_cast<char>(b)) != std::string_view::npos;
}

// The segment text as a URL parser reads it (tab and line breaks dropped), encoded; none when
// it is a dot segment, which a path cannot hold.
std::optional<std::string> path_segment(std::string_view text) {
  std::string stripped;
  for (char ch : text) {
    if (ch != '\t' && ch != '\n' && ch != '\r') stripped.push_back(ch);
  }
  if (stripped == "." || stripped == "..") return std::nullopt;
  std::string out;
  for (char ch : stripped) {
    const auto b = static_cast<uint8_t>(ch);
    if (in_segment_set(b)) {
      append_percent(out, b);
    } else {
      out.push_back(ch);
    }
  }
  return out;
}

std::string https_base(std::string_view host) {
  std::string out = "https://";
  out.append(host);
  return out;
}

}  // namespace

Result<std::string> build_search_url(std::string_view service, std::string_view query) {
  const std::optional<std::string_view> trimmed = checked_query(query);
  if (!trimmed) return Error{"invalid query"};
  if (service == "youtube") {
    return https_base(build::kVideoSite) + "/results?search_query=" + form_encode(*trimmed);
  }
  if (service == "spotify") {
    std::string url = https_base(build::kMusicService) + "/search";
    if (std::optional<std::string> segment = path_segment(*trimmed)) url += "/" + *segment;
    return url;
  }
  return Error{"unknown service"};
}

std::string station_home_url() { return https_base(build::kStationSite) + "/"; }

}  // namespace rv
