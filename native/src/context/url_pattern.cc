#include "context/url_pattern.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>

namespace rv::context {

namespace {

// ---- percent-encoding ---------------------------------------------------------------------

enum class EncodeSet { kFragment, kSpecialQuery, kPath, kUserinfo };

bool in_set(unsigned char c, EncodeSet set) {
  if (c < 0x20 || c > 0x7E) return true;
  std::string_view extra;
  switch (set) {
    case EncodeSet::kFragment:
      extra = " \"<>`";
      break;
    case EncodeSet::kSpecialQuery:
      extra = " \"#<>'";
      break;
    case EncodeSet::kPath:
      extra = " \"#<>?^`{}";
      break;
    case EncodeSet::kUserinfo:
      extra = " \"#<>?^`{}/:;=@[\\]|";
      break;
  }
  return extra.find(static_cast<char>(c)) != std::string_view::npos;
}

std::string encode(std::string_view text, EncodeSet set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (!in_set(c, set)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), ascii_lower);
  return out;
}

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_slash(char c) { return c == '/' || c == '\\'; }  // special schemes treat both alike

std::optional<uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http") return 80;
  if (scheme == "https") return 443;
  return std::nullopt;
}

// ---- hosts ----------------------------------------------------------------------------------

// An IPv4 part: decimal, "0x" hex or leading-zero octal, as browsers read them.
std::optional<uint64_t> ipv4_number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  int radix = 10;
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    radix = 16;
    text.remove_prefix(2);
  } else if (text.size() >= 2 && text[0] == '0') {
    radix = 8;
    text.remove_prefix(1);
  }
  uint64_t value = 0;
  for (char c : text) {
    int digit = hex_value(c);
    if (digit < 0 || digit >= radix) return std::nullopt;
    value = value * radix + digit;
    if (value > 0xFFFFFFFFull) value = 0x100000000ull;  // too large anyway; stop growing
  }
  return value;
}

std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t dot; (dot = text.find('.', start)) != std::string_view::npos; start = dot + 1) {
    parts.push_back(text.substr(start, dot - start));
  }
  parts.push_back(text.substr(start));
  if (parts.size() > 1 && parts.back().empty()) parts.pop_back();
  return parts;
}

bool ends_in_number(std::string_view domain) {
  std::string_view last = split_dots(domain).back();
  if (!last.empty() && std::all_of(last.begin(), last.end(), is_digit)) return true;
  return last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X') &&
         ipv4_number(last).has_value();
}

Result<std::string> parse_ipv4(std::string_view domain) {
  auto parts = split_dots(domain);
  if (parts.size() > 4) return Error{"invalid IPv4 address"};
  std::vector<uint64_t> numbers;
  for (auto part : parts) {
    auto number = ipv4_number(part);
    if (!number) return Error{"invalid IPv4 address"};
    numbers.push_back(*number);
  }
  for (size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return Error{"invalid IPv4 address"};
  }
  uint64_t limit = 1ull << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return Error{"invalid IPv4 address"};
  uint64_t address = numbers.back();
  for (size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xFF) + "." +
         std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

// The dotted IPv4 tail of an IPv6 address, written into two pieces.
bool parse_ipv6_tail(std::string_view in, size_t& p, std::array<uint16_t, 8>& address, int& piece) {
  if (piece > 6) return false;
  int seen = 0;
  while (p < in.size()) {
    if (seen > 0) {
      if (in[p] != '.' || seen >= 4) return false;
      ++p;
    }
    if (p >= in.size() || !is_digit(in[p])) return false;
    int value = -1;
    while (p < in.size() && is_digit(in[p])) {
      int digit = in[p] - '0';
      if (value == 0) return false;  // no leading zeros
      value = value < 0 ? digit : value * 10 + digit;
      if (value > 255) return false;
      ++p;
    }
    address[piece] = static_cast<uint16_t>(address[piece] * 0x100 + value);
    if (++seen == 2 || seen == 4) ++piece;
  }
  return seen == 4;
}

std::optional<std::array<uint16_t, 8>> parse_ipv6(std::string_view in) {
  std::array<uint16_t, 8> address{};
  int piece = 0, compress = -1;
  size_t p = 0;
  if (p < in.size() && in[p] == ':') {
    if (p + 1 >= in.size() || in[p + 1] != ':') return std::nullopt;
    p += 2;
    compress = ++piece;
  }
  while (p < in.size()) {
    if (piece == 8) return std::nullopt;
    if (in[p] == ':') {
      if (compress != -1) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    int value = 0, length = 0;
    while (length < 4 && p < in.size() && hex_value(in[p]) >= 0) {
      value = value * 16 + hex_value(in[p++]);
      ++length;
    }
    if (p < in.size() && in[p] == '.') {
      if (length == 0) return std::nullopt;
      p -= length;
      if (!parse_ipv6_tail(in, p, address, piece)) return std::nullopt;
      break;
    }
    if (p < in.size() && in[p] == ':') {
      if (++p >= in.size()) return std::nullopt;
    } else if (p < in.size()) {
      return std::nullopt;
    }
    address[piece++] = static_cast<uint16_t>(value);
  }
  if (compress != -1) {
    int swaps = piece - compress;
    for (piece = 7; piece != 0 && swaps > 0; --piece, --swaps) {
      std::swap(address[piece], address[compress + swaps - 1]);
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return address;
}

std::string serialize_ipv6(const std::array<uint16_t, 8>& address) {
  int best = -1, best_len = 1;  // only runs of two or more zeros are compressed
  for (int i = 0; i < 8;) {
    int j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best_len) best = i, best_len = j - i;
    i = (j == i) ? i + 1 : j;
  }
  std::string out = "[";
  for (int i = 0; i < 8; ++i) {
    if (i == best) {
      out += (i == 0) ? "::" : ":";
      i += best_len - 1;
      continue;
    }
    char buffer[5];
    auto end = std::to_chars(buffer, buffer + 5, address[i], 16).ptr;
    out.append(buffer, end);
    if (i != 7) out += ':';
  }
  return out + "]";
}

bool forbidden_domain_char(unsigned char c) {
  return c <= 0x20 || c == 0x7F ||
         std::string_view("#%/:<>?@[\\]^|").find(c) != std::string_view::npos;
}

Result<std::string> parse_host(std::string_view input) {
  if (input.empty()) return Error{"missing host"};
  if (input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return Error{"invalid IPv6 address"};
    auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return Error{"invalid IPv6 address"};
    return serialize_ipv6(*address);
  }
  std::string domain = percent_decode(input);
  for (unsigned char c : domain) {
    // Mapping international names needs the IDNA tables; such hosts are refused instead.
    if (c >= 0x80) return Error{"international host names are not supported"};
    if (forbidden_domain_char(c)) return Error{"invalid host"};
  }
  domain = lower(domain);
  if (domain.empty()) return Error{"missing host"};
  if (ends_in_number(domain)) return parse_ipv4(domain);
  return domain;
}

// ---- the parser -----------------------------------------------------------------------------

bool single_dot(std::string_view s) { return s == "." || lower(s) == "%2e"; }
bool double_dot(std::string_view s) {
  std::string l = lower(s);
  return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

// rest begins with "?" or "#" (or is empty).
void parse_query_fragment(std::string_view rest, ParsedUrl& url) {
  if (rest.empty()) return;
  if (rest[0] == '?') {
    size_t hash = rest.find('#');
    url.query = encode(rest.substr(1, hash == std::string_view::npos ? hash : hash - 1),
                       EncodeSet::kSpecialQuery);
    if (hash == std::string_view::npos) return;
    rest = rest.substr(hash);
  }
  url.fragment = encode(rest.substr(1), EncodeSet::kFragment);
}

// Path, query and fragment from rest, appending to the segments already in url.
void parse_path_query_fragment(std::string_view rest, ParsedUrl& url) {
  size_t end = std::min(rest.find_first_of("?#"), rest.size());
  std::string_view path = rest.substr(0, end);
  for (size_t start = 0;;) {
    size_t slash = start;
    while (slash < path.size() && !is_slash(path[slash])) ++slash;
    std::string_view segment = path.substr(start, slash - start);
    bool last = slash >= path.size();
    if (double_dot(segment)) {
      if (!url.path_segments.empty()) url.path_segments.pop_back();
      if (last) url.path_segments.emplace_back();
    } else if (single_dot(segment)) {
      if (last) url.path_segments.emplace_back();
    } else {
      url.path_segments.push_back(encode(segment, EncodeSet::kPath));
    }
    if (last) break;
    start = slash + 1;
  }
  parse_query_fragment(rest.substr(end), url);
}

Result<std::optional<uint16_t>> parse_port(std::string_view text, std::string_view scheme) {
  if (text.empty()) return std::optional<uint16_t>{};
  uint32_t value = 0;
  for (char c : text) {
    if (!is_digit(c)) return Error{"invalid port"};
    value = value * 10 + (c - '0');
    if (value > 65535) return Error{"invalid port"};
  }
  if (default_port(scheme) == value) return std::optional<uint16_t>{};
  return std::optional<uint16_t>(static_cast<uint16_t>(value));
}

// input: what follows the slashes after "scheme:".
Status parse_authority_and_rest(std::string_view input, ParsedUrl& url) {
  size_t end = 0;
  while (end < input.size() && !is_slash(input[end]) && input[end] != '?' && input[end] != '#')
    ++end;
  std::string_view authority = input.substr(0, end);
  size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    std::string_view userinfo = authority.substr(0, at);
    size_t colon = userinfo.find(':');
    url.username = encode(userinfo.substr(0, colon), EncodeSet::kUserinfo);
    if (colon != std::string_view::npos) {
      url.password = encode(userinfo.substr(colon + 1), EncodeSet::kUserinfo);
    }
    authority = authority.substr(at + 1);
  }
  size_t colon = std::string_view::npos;
  for (size_t i = 0, depth = 0; i < authority.size(); ++i) {
    if (authority[i] == '[') ++depth;
    if (authority[i] == ']' && depth > 0) --depth;
    if (authority[i] == ':' && depth == 0) {
      colon = i;
      break;
    }
  }
  auto host = parse_host(authority.substr(0, colon));
  if (!host) return host.error();
  url.host = std::move(*host);
  if (colon != std::string_view::npos) {
    auto port = parse_port(authority.substr(colon + 1), url.scheme);
    if (!port) return port.error();
    url.port = *port;
  }
  std::string_view rest = input.substr(end);
  if (!rest.empty() && is_slash(rest[0])) rest.remove_prefix(1);
  parse_path_query_fragment(rest, url);
  return {};
}

std::string_view skip_slashes(std::string_view s) {
  while (!s.empty() && is_slash(s[0])) s.remove_prefix(1);
  return s;
}

Result<ParsedUrl> parse_relative(std::string_view input, const ParsedUrl& base) {
  ParsedUrl url;
  url.scheme = base.scheme;
  if (!input.empty() && is_slash(input[0]) && input.size() > 1 && is_slash(input[1])) {
    if (auto status = parse_authority_and_rest(skip_slashes(input), url); !status) {
      return status.error();
    }
    return url;
  }
  url.username = base.username;
  url.password = base.password;
  url.host = base.host;
  url.port = base.port;
  if (!input.empty() && is_slash(input[0])) {
    parse_path_query_fragment(input.substr(1), url);
    return url;
  }
  url.path_segments = base.path_segments;
  url.query = base.query;
  if (input.empty()) return url;
  if (input[0] == '#') {
    url.fragment = encode(input.substr(1), EncodeSet::kFragment);
    return url;
  }
  url.query.reset();
  if (input[0] == '?') {
    parse_query_fragment(input, url);
    return url;
  }
  if (!url.path_segments.empty()) url.path_segments.pop_back();
  parse_path_query_fragment(input, url);
  return url;
}

std::string_view trim_and_strip(std::string_view input, std::string& storage) {
  while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20)
    input.remove_prefix(1);
  while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.remove_suffix(1);
  for (char c : input) {
    if (c != '\t' && c != '\n' && c != '\r') storage += c;
  }
  return storage;
}

}  // namespace

std::string percent_decode(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
        hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

namespace {

std::string encode_stray_percents(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    out += text[i];
    const bool escape =
        i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0;
    if (text[i] == '%' && !escape) out += "25";
  }
  return out;
}

}  // namespace

ParsedUrl with_stray_percents_encoded(ParsedUrl url) {
  url.username = encode_stray_percents(url.username);
  url.password = encode_stray_percents(url.password);
  for (std::string& segment : url.path_segments) segment = encode_stray_percents(segment);
  if (url.query) url.query = encode_stray_percents(*url.query);
  if (url.fragment) url.fragment = encode_stray_percents(*url.fragment);
  return url;
}

std::string ParsedUrl::pathname() const {
  std::string out;
  for (const auto& segment : path_segments) out += "/" + segment;
  return out;
}

std::string ParsedUrl::port_text() const { return port ? std::to_string(*port) : std::string(); }

uint16_t ParsedUrl::effective_port() const {
  return port ? *port : default_port(scheme).value_or(0);
}

std::string ParsedUrl::serialize(bool with_fragment) const {
  std::string out = scheme + "://";
  if (!username.empty() || !password.empty()) {
    out += username;
    if (!password.empty()) out += ":" + password;
    out += "@";
  }
  out += host;
  if (port) out += ":" + std::to_string(*port);
  out += pathname();
  if (query) out += "?" + *query;
  if (with_fragment && fragment) out += "#" + *fragment;
  return out;
}

Result<ParsedUrl> parse_url(std::string_view raw, const ParsedUrl* base) {
  std::string storage;
  std::string_view input = trim_and_strip(raw, storage);
  size_t colon = 0;
  if (!input.empty() && is_alpha(input[0])) {
    colon = 1;
    while (colon < input.size() &&
           (is_alpha(input[colon]) || is_digit(input[colon]) || input[colon] == '+' ||
            input[colon] == '-' || input[colon] == '.')) {
      ++colon;
    }
    if (colon >= input.size() || input[colon] != ':') colon = 0;
  }
  if (colon == 0) {
    if (!base) return Error{"invalid address"};
    return parse_relative(input, *base);
  }
  std::string scheme = lower(input.substr(0, colon));
  if (!default_port(scheme)) return Error{"unsupported address scheme: " + scheme};
  std::string_view rest = input.substr(colon + 1);
  bool authority_follows = rest.size() >= 2 && rest[0] == '/' && rest[1] == '/';
  if (base && base->scheme == scheme && !authority_follows) return parse_relative(rest, *base);
  ParsedUrl url;
  url.scheme = scheme;
  if (auto status = parse_authority_and_rest(skip_slashes(rest), url); !status) {
    return status.error();
  }
  return url;
}

// ---- patterns -------------------------------------------------------------------------------

namespace {

using Parts = std::vector<UrlPattern::Part>;

// Splits one component's pattern text into literal runs and "*". Group syntax ("(", "{", ":name",
// "+", "?" modifiers) is not supported and refused, so a pattern never means more than it says.
Result<Parts> component_parts(std::string_view text, EncodeSet set, bool lower_case) {
  Parts parts;
  std::string literal;
  auto flush = [&] {
    if (literal.empty()) return;
    parts.push_back({false, encode(lower_case ? lower(literal) : literal, set)});
    literal.clear();
  };
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\\' && i + 1 < text.size()) {
      literal += text[++i];
    } else if (c == '*') {
      flush();
      if (parts.empty() || !parts.back().wildcard) parts.push_back({true, {}});
    } else if (std::string_view("(){}:+?").find(c) != std::string_view::npos) {
      return Error{"unsupported pattern syntax in " + std::string(text)};
    } else {
      literal += c;
    }
  }
  flush();
  return parts;
}

// Finds the first of stops in text that is not escaped with "\".
size_t find_unescaped(std::string_view text, std::string_view stops, size_t from = 0) {
  for (size_t i = from; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;
    } else if (stops.find(text[i]) != std::string_view::npos) {
      return i;
    }
  }
  return std::string_view::npos;
}

struct PatternPieces {
  std::string protocol;
  std::optional<std::string> username, password, hostname, port, pathname, search, hash;
};

Result<PatternPieces> split_pattern(std::string_view text) {
  PatternPieces pieces;
  size_t colon = find_unescaped(text, ":");
  if (colon == std::string_view::npos || colon == 0) return Error{"pattern without a scheme"};
  pieces.protocol = std::string(text.substr(0, colon));
  std::string_view rest = text.substr(colon + 1);
  bool special = default_port(lower(pieces.protocol)).has_value();
  if (rest.substr(0, 2) == "//") {
    rest.remove_prefix(2);
    size_t end = std::min(find_unescaped(rest, "/?#"), rest.size());
    std::string_view authority = rest.substr(0, end);
    rest = rest.substr(end);
    size_t at = authority.rfind('@');
    if (at != std::string_view::npos) {
      std::string_view userinfo = authority.substr(0, at);
      size_t sep = find_unescaped(userinfo, ":");
      pieces.username = std::string(userinfo.substr(0, sep));
      if (sep != std::string_view::npos) pieces.password = std::string(userinfo.substr(sep + 1));
      authority = authority.substr(at + 1);
    }
    size_t port_sep = authority.rfind(':');
    if (port_sep != std::string_view::npos &&
        authority.find(']', port_sep) == std::string_view::npos) {
      pieces.port = std::string(authority.substr(port_sep + 1));
      authority = authority.substr(0, port_sep);
    }
    pieces.hostname = std::string(authority);
    if (!pieces.port) pieces.port = "";  // a named host means its default port unless told
  }
  size_t query = std::min(find_unescaped(rest, "?#"), rest.size());
  if (query > 0) pieces.pathname = std::string(rest.substr(0, query));
  rest = rest.substr(query);
  if (!rest.empty() && rest[0] == '?') {
    size_t hash = std::min(find_unescaped(rest, "#"), rest.size());
    pieces.search = std::string(rest.substr(1, hash - 1));
    rest = rest.substr(hash);
  }
  if (!rest.empty()) pieces.hash = std::string(rest.substr(1));
  // A later component given makes the earlier ones it skipped exact rather than unrestricted.
  if (!pieces.pathname && (pieces.search || pieces.hash)) pieces.pathname = special ? "/" : "";
  if (!pieces.search && pieces.hash) pieces.search = "";
  return pieces;
}

Result<UrlPattern::Component> compile_component(const std::optional<std::string>& text,
                                                EncodeSet set, bool lower_case = false) {
  if (!text) return UrlPattern::Component{};
  auto parts = component_parts(*text, set, lower_case);
  if (!parts) return parts.error();
  return UrlPattern::Component(std::move(*parts));
}

bool component_matches(const UrlPattern::Component& component, std::string_view text) {
  return !component || match_parts(*component, text);
}

}  // namespace

bool match_parts(const std::vector<UrlPattern::Part>& parts, std::string_view text) {
  // Literal runs between wildcards: the first anchors at the start, the last at the end, the
  // ones between are taken at their leftmost place (enough when "*" is the only operator).
  size_t pos = 0;
  for (size_t i = 0; i < parts.size(); ++i) {
    const auto& part = parts[i];
    if (part.wildcard) continue;
    bool first = (i == 0), last = (i + 1 == parts.size());
    if (first && last) return text == part.literal;
    if (first) {
      if (text.substr(0, part.literal.size()) != part.literal) return false;
      pos = part.literal.size();
    } else if (last) {
      if (text.size() < pos + part.literal.size()) return false;
      return text.substr(text.size() - part.literal.size()) == part.literal;
    } else {
      size_t found = text.find(part.literal, pos);
      if (found == std::string_view::npos) return false;
      pos = found + part.literal.size();
    }
  }
  return !parts.empty() ? true : text.empty();
}

Result<UrlPattern> UrlPattern::compile(std::string_view text) {
  auto pieces = split_pattern(text);
  if (!pieces) return pieces.error();
  UrlPattern pattern;
  pattern.text_ = std::string(text);
  std::string protocol = lower(pieces->protocol);
  if (pieces->port && !pieces->port->empty() &&
      default_port(protocol) == std::optional<uint16_t>(static_cast<uint16_t>(
                                    std::strtoul(pieces->port->c_str(), nullptr, 10))) &&
      std::all_of(pieces->port->begin(), pieces->port->end(), is_digit)) {
    pieces->port = "";  // "https://host:443" is the default port, written out
  }
  struct Job {
    const std::optional<std::string>& text;
    Component& out;
    EncodeSet set;
    bool lower_case;
  };
  std::optional<std::string> protocol_text = protocol;
  for (const Job& job : std::initializer_list<Job>{
           {protocol_text, pattern.protocol_, EncodeSet::kUserinfo, true},
           {pieces->username, pattern.username_, EncodeSet::kUserinfo, false},
           {pieces->password, pattern.password_, EncodeSet::kUserinfo, false},
           {pieces->hostname, pattern.hostname_, EncodeSet::kUserinfo, true},
           {pieces->port, pattern.port_, EncodeSet::kUserinfo, false},
           {pieces->pathname, pattern.pathname_, EncodeSet::kPath, false},
           {pieces->search, pattern.search_, EncodeSet::kSpecialQuery, false},
           {pieces->hash, pattern.hash_, EncodeSet::kFragment, false}}) {
    auto component = compile_component(job.text, job.set, job.lower_case);
    if (!component) return component.error();
    job.out = std::move(*component);
  }
  return pattern;
}

bool UrlPattern::matches(const ParsedUrl& url) const {
  return component_matches(protocol_, url.scheme) && component_matches(username_, url.username) &&
         component_matches(password_, url.password) && component_matches(hostname_, url.host) &&
         component_matches(port_, url.port_text()) &&
         component_matches(pathname_, url.pathname()) &&
         component_matches(search_, url.query.value_or("")) &&
         component_matches(hash_, url.fragment.value_or(""));
}

namespace {

// nothing: the value is not a valid {"url": pattern}.
std::optional<bool> value_matches(const nlohmann::json& value, const ParsedUrl& url) {
  if (!value.is_object()) return std::nullopt;
  auto text = value.find("url");
  if (text == value.end() || !text->is_string()) return std::nullopt;
  auto pattern = UrlPattern::compile(text->get<std::string>());
  if (!pattern) return std::nullopt;
  return pattern->matches(url);
}

}  // namespace

bool url_allowed(const ParsedUrl& url, const std::vector<nlohmann::json>& allow,
                 const std::vector<nlohmann::json>& deny) {
  for (const auto& value : deny) {
    if (value_matches(value, url).value_or(true)) return false;
  }
  for (const auto& value : allow) {
    if (value_matches(value, url).value_or(false)) return true;
  }
  return false;
}

}  // namespace rv::context
