#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace rv::context {

// Decodes every valid "%XX" escape; anything else stays as it is.
std::string percent_decode(std::string_view text);

// An http or https address as the URL standard parses it. Parse once, check this form, and send
// exactly what serialize() gives, so that the address checked is the address requested.
struct ParsedUrl {
  std::string scheme;  // "http" or "https"
  std::string username;
  std::string password;
  std::string host;              // lower case domain, dotted IPv4, or "[v6]"
  std::optional<uint16_t> port;  // absent: the scheme's default port
  std::vector<std::string> path_segments;
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  std::string pathname() const;   // "/" + segments joined by "/"
  std::string port_text() const;  // "" for the default port
  uint16_t effective_port() const;
  std::string serialize(bool with_fragment = true) const;
};

// Parses input, resolving it against base when given (a redirect's Location). Only the http and
// https schemes are accepted; hosts that need international-name mapping are refused.
Result<ParsedUrl> parse_url(std::string_view input, const ParsedUrl* base = nullptr);

// The address with each "%" that starts no valid "%XX" escape written as "%25", in the user name,
// password, path, query and fragment. The URL standard keeps such a "%" as it is, and a sender
// that reads escapes strictly then refuses the whole address; this form names the same resource
// and can be sent exactly as it is checked.
ParsedUrl with_stray_percents_encoded(ParsedUrl url);

// A pattern such as "https://host:11608/*": literal text and "*" (any run of characters) per
// component. Components the pattern leaves out after the ones it names are unrestricted; the port
// is "" (default only) whenever a host is named; user name and password are unrestricted unless
// given.
class UrlPattern {
 public:
  static Result<UrlPattern> compile(std::string_view pattern);
  bool matches(const ParsedUrl& url) const;
  const std::string& text() const { return text_; }

  struct Part {
    bool wildcard;
    std::string literal;
  };
  using Component = std::optional<std::vector<Part>>;  // absent: anything

 private:
  std::string text_;
  Component protocol_, username_, password_, hostname_, port_, pathname_, search_, hash_;
};

// Matches text against parts, "*" standing for any run of characters.
bool match_parts(const std::vector<UrlPattern::Part>& parts, std::string_view text);

// The fetch scope check: refused when the address matches a deny value or no allow value. A scope
// value is {"url": pattern}; a value that is not a valid pattern admits nothing and, in the deny
// list, refuses everything.
bool url_allowed(const ParsedUrl& url, const std::vector<nlohmann::json>& allow,
                 const std::vector<nlohmann::json>& deny);

}  // namespace rv::context
