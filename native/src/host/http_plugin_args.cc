#include "host/http_plugin_args.h"

#include <glib.h>

namespace rv::host {

using nlohmann::json;

namespace {

bool is_token(std::string_view text) {
  if (text.empty()) return false;
  for (unsigned char c : text) {
    if (!g_ascii_isalnum(c) &&
        std::string_view("!#$%&'*+-.^_`|~").find(c) == std::string_view::npos) {
      return false;
    }
  }
  return true;
}

// Headers a page may not set, as in browsers: they belong to the connection, the cookie jar or
// the address that was checked.
bool forbidden_header(std::string_view name) {
  static constexpr std::string_view kForbidden[] = {"accept-charset",
                                                    "accept-encoding",
                                                    "access-control-request-headers",
                                                    "access-control-request-method",
                                                    "connection",
                                                    "content-length",
                                                    "cookie",
                                                    "cookie2",
                                                    "date",
                                                    "dnt",
                                                    "expect",
                                                    "host",
                                                    "keep-alive",
                                                    "origin",
                                                    "referer",
                                                    "set-cookie",
                                                    "te",
                                                    "trailer",
                                                    "transfer-encoding",
                                                    "upgrade",
                                                    "via"};
  std::string lower(name);
  for (char& c : lower) c = g_ascii_tolower(c);
  if (lower.rfind("proxy-", 0) == 0 || lower.rfind("sec-", 0) == 0) return true;
  for (auto forbidden : kForbidden) {
    if (lower == forbidden) return true;
  }
  return false;
}

Status add_header(HeaderList& out, const json& name, const json& value) {
  if (!name.is_string() || !value.is_string() || !is_token(name.get<std::string>())) {
    return Error{"invalid request header"};
  }
  const std::string& text = value.get_ref<const std::string&>();
  if (text.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
    return Error{"invalid value of request header " + name.get<std::string>()};
  }
  if (forbidden_header(name.get<std::string>())) {
    return Error{"request header not allowed: " + name.get<std::string>()};
  }
  out.emplace_back(name.get<std::string>(), text);
  return {};
}

}  // namespace

std::string valid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    auto c = static_cast<unsigned char>(text[i]);
    size_t length = c < 0x80           ? 1
                    : (c >> 5) == 0x6  ? 2
                    : (c >> 4) == 0xE  ? 3
                    : (c >> 3) == 0x1E ? 4
                                       : 0;
    bool ok = length > 0 && i + length <= text.size();
    uint32_t code = length == 1   ? c
                    : length == 2 ? (c & 0x1F)
                    : length == 3 ? (c & 0x0F)
                                  : (c & 0x07);
    for (size_t k = 1; ok && k < length; ++k) {
      auto next = static_cast<unsigned char>(text[i + k]);
      ok = (next & 0xC0) == 0x80;
      code = (code << 6) | (next & 0x3F);
    }
    static constexpr uint32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
    ok = ok && code >= kMinimum[length] && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF);
    if (ok) {
      out.append(text.substr(i, length));
      i += length;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

std::string valid_utf8(const char* text) { return text ? valid_utf8(std::string_view(text)) : ""; }

std::string response_text(std::string_view body) {
  if (body.substr(0, 3) == "\xEF\xBB\xBF") body.remove_prefix(3);
  return valid_utf8(body);
}

Result<std::string> parse_method(const json& value) {
  if (!value.is_string() || !is_token(value.get<std::string>())) return Error{"invalid method"};
  std::string method = value.get<std::string>();
  std::string upper(method);
  for (char& c : upper) c = g_ascii_toupper(c);
  if (upper == "CONNECT" || upper == "TRACE" || upper == "TRACK") {
    return Error{"method not allowed: " + method};
  }
  for (const char* known : {"DELETE", "GET", "HEAD", "OPTIONS", "POST", "PUT"}) {
    if (upper == known) return upper;
  }
  return method;
}

Result<HeaderList> parse_headers(const json& value) {
  HeaderList out;
  if (value.is_null()) return out;
  if (value.is_object()) {
    for (const auto& [name, text] : value.items()) {
      if (auto status = add_header(out, name, text); !status) return status.error();
    }
    return out;
  }
  if (!value.is_array()) return Error{"invalid request headers"};
  for (const auto& pair : value) {
    if (!pair.is_array() || pair.size() != 2) return Error{"invalid request header"};
    if (auto status = add_header(out, pair[0], pair[1]); !status) return status.error();
  }
  return out;
}

}  // namespace rv::host
