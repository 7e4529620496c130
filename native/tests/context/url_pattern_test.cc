#include "context/url_pattern.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "build_config.h"
#include "context/page_permissions.h"

namespace rv::context {
namespace {

const std::string kStream(build::kStreamHost);
const std::string kWidget(build::kWidgetHost);
const std::string kSite(build::kStationSite);
const std::string kStreamBase = "https://" + kStream + ":" + std::to_string(build::kStreamPort);

bool admitted(const std::string& address) {
  auto url = parse_url(address);
  return url && url_allowed(*url, fetch_scope_allow(), {});
}

TEST(FetchScope, AdmitsExactlyTheStationAddresses) {
  struct Case {
    std::string address;
    bool admitted;
  };
  const std::array cases{
      Case{kStreamBase + "/stats?sid=1&json=1", true},
      Case{kStreamBase + "/played?sid=1&type=json", true},
      Case{kStreamBase + "/", true},
      Case{kStreamBase, true},
      Case{"https://" + kStream + "/played?sid=1&type=json", false},  // 443, not 11608
      Case{"https://" + kStream + ":443/stats", false},
      Case{"https://" + kStream + ":11609/stats", false},
      Case{"http://" + kStream + ":11608/stats", false},
      Case{"http://" + kWidget + "/anything", false},
      Case{"http://" + kSite + "/wp-json/radio-velkaroth/v1/cover?q=x", false},
      Case{"https://" + kWidget + "/", true},
      Case{"https://" + kWidget + "/w/" + std::string(build::kWidgetHash) + "?callback=cb", true},
      Case{"https://" + kWidget + ":443/x", true},  // the default port written out
      Case{"https://" + kWidget + ":8443/x", false},
      Case{"https://" + kSite + "/wp-json/radio-velkaroth/v1/cover?q=Artist%20-%20Title", true},
      Case{"https://" + kSite + "/", false},
      Case{"https://" + kSite + "/wp-json/radio-velkaroth", false},
      Case{"https://" + kSite + "/wp-json/other/v1", false},
      Case{"https://" + kSite + "/wp-json/radio-velkaroth/../../wp-admin/", false},
      Case{"https://" + kSite + "/wp-json/radio-velkaroth/%2e%2e/%2E%2E/secret", false},
      Case{"https://www." + kSite + "/wp-json/radio-velkaroth/v1/cover", false},
      Case{"https://example.com/", false},
      Case{"ftp://" + kWidget + "/", false},
      Case{"not an address", false},
  };
  for (const auto& c : cases) EXPECT_EQ(admitted(c.address), c.admitted) << c.address;
}

// Addresses that fool matchers working on the raw text: admitted exactly when the request
// would go to an admitted host and port.
TEST(FetchScope, JudgesTheHostTheRequestReallyGoesTo) {
  struct Case {
    std::string address;
    bool admitted;
    std::string sent;  // what would be requested ("" when refused)
  };
  const std::array cases{
      Case{"https://" + kStream + ":11608@elsewhere.example/stats", false, ""},
      Case{"https://" + kStream + ":11608@elsewhere.example:11608/", false, ""},
      Case{"https://" + kStream + ".elsewhere.example:11608/stats", false, ""},
      Case{"https://" + kStream + "evil.example:11608/", false, ""},
      Case{"https://elsewhere.example\\@" + kStream + ":11608/", false, ""},
      Case{"https://elsewhere.example#@" + kStream + ":11608/", false, ""},
      Case{"https://elsewhere.example?@" + kStream + ":11608/", false, ""},
      Case{"https:\\\\" + kStream + ":11608\\stats", true, kStreamBase + "/stats"},
      Case{"https:" + kStream + ":11608/stats", true, kStreamBase + "/stats"},
      Case{"HTTPS://STREAM.RADIOVELKAROTH.PL:11608/stats", true, kStreamBase + "/stats"},
      Case{"https://stream%2Eradiovelkaroth%2epl:11608/stats", true, kStreamBase + "/stats"},
      Case{"https://stream.radiovelkaroth.pl%2F@evil.example:11608/", false, ""},
      Case{"https://evil.example%2F" + kStream + ":11608/", false, ""},
      Case{"https://" + kStream + "%00:11608/", false, ""},
      Case{"https://" + kStream + ":011608/stats", true, kStreamBase + "/stats"},
      Case{"https://" + kStream + ":0011608/played", true, kStreamBase + "/played"},
      Case{"https://" + kStream + ":11608x/stats", false, ""},
      Case{"https://" + kStream + ":76144/", false, ""},  // 76144 - 65536 = 10608: no wrapping
      Case{"https://user:pw@" + kStream + ":11608/stats", true,
           "https://user:pw@" + kStream + ":11608/stats"},
      Case{"  \t" + kStreamBase + "/st\nats \n", true, kStreamBase + "/stats"},
      Case{kStreamBase + "/stats#frag", true, kStreamBase + "/stats"},
      Case{"https://" + kStream + "./stats", false, ""},
      Case{"https://xn--strem-" + kStream + ":11608/", false, ""},
  };
  for (const auto& c : cases) {
    auto url = parse_url(c.address);
    bool ok = url && url_allowed(*url, fetch_scope_allow(), {});
    EXPECT_EQ(ok, c.admitted) << c.address;
    if (ok) {
      EXPECT_EQ(url->serialize(false), c.sent) << c.address;
    }
  }
}

TEST(ParseUrl, CanonicalFormsOfHostsPathsAndQueries) {
  struct Case {
    std::string input;
    std::string serialized;  // "" when the parse fails
  };
  const std::array cases{
      Case{"https://Example.COM", "https://example.com/"},
      Case{"https://example.com:443/a", "https://example.com/a"},
      Case{"http://example.com:80/a", "http://example.com/a"},
      Case{"https://example.com:0443/a", "https://example.com/a"},
      Case{"https://0x7f.1/", "https://127.0.0.1/"},
      Case{"https://2130706433/", "https://127.0.0.1/"},
      Case{"https://0177.0.0.01/", "https://127.0.0.1/"},
      Case{"https://256.0.0.1/", ""},
      Case{"https://1.2.3.4.5/", ""},
      Case{"https://[0:0:0:0:0:0:0:1]:8080/", "https://[::1]:8080/"},
      Case{"https://[2001:DB8::1:0:0:1]/", "https://[2001:db8::1:0:0:1]/"},
      Case{"https://[::ffff:192.168.0.1]/", "https://[::ffff:c0a8:1]/"},
      Case{"https://[::1/", ""},
      Case{"https://a/b/./c/../d", "https://a/b/d"},
      Case{"https://a/b/..", "https://a/"},
      Case{"https://a/ b<c>\"", "https://a/%20b%3Cc%3E%22"},
      Case{"https://a/?q=a b'c", "https://a/?q=a%20b%27c"},
      Case{"https://a/p?q#f g", "https://a/p?q#f%20g"},
      Case{"https://a@b@c/", "https://a%40b@c/"},
      Case{"https://@/", ""},
      Case{"https://ex ample.com/", ""},
      Case{"https://exa%41mple.com/", "https://exaample.com/"},
      Case{"https://b\xC3\xBC.example/", ""},  // needs international-name mapping
      Case{"https://host:65536/", ""},
      Case{"https:///", ""},
      Case{"mailto:a@b", ""},
      Case{"javascript:alert(1)", ""},
      Case{"/relative", ""},
  };
  for (const auto& c : cases) {
    auto url = parse_url(c.input);
    if (c.serialized.empty()) {
      EXPECT_FALSE(url.ok()) << c.input << " gave " << (url ? url->serialize() : "");
    } else {
      ASSERT_TRUE(url.ok()) << c.input << ": " << url.error().message;
      EXPECT_EQ(url->serialize(), c.serialized) << c.input;
    }
  }
}

// What the pages may write (a "%" that starts no escape) goes out with that "%" as "%25", and the
// scope judges that very form.
TEST(ParseUrl, StrayPercentSignsAreEncodedForSending) {
  struct Case {
    std::string input;
    std::string sent;
    bool admitted;
  };
  const std::array cases{
      Case{kStreamBase + "/played?sid=1&type=json%", kStreamBase + "/played?sid=1&type=json%25",
           true},
      Case{kStreamBase + "/stats?sid=1&json=1%2", kStreamBase + "/stats?sid=1&json=1%252", true},
      Case{kStreamBase + "/a%zz/%4/%41?q=%%41#%", kStreamBase + "/a%25zz/%254/%41?q=%25%41#%25",
           true},
      Case{"https://" + kSite + "/wp-json/radio-velkaroth/v1/cover?q=100%",
           "https://" + kSite + "/wp-json/radio-velkaroth/v1/cover?q=100%25", true},
      Case{"https://" + kSite + "/wp-json/radio-velkaroth%/v1",
           "https://" + kSite + "/wp-json/radio-velkaroth%25/v1", false},
      Case{"https://u%:p%zz@" + kWidget + "/", "https://u%25:p%25zz@" + kWidget + "/", true},
      Case{kStreamBase + "/stats?q=%20%C5%81", kStreamBase + "/stats?q=%20%C5%81", true},
  };
  for (const auto& c : cases) {
    auto url = parse_url(c.input);
    ASSERT_TRUE(url.ok()) << c.input;
    const ParsedUrl sent = with_stray_percents_encoded(*url);
    EXPECT_EQ(sent.serialize(), c.sent) << c.input;
    EXPECT_EQ(url_allowed(sent, fetch_scope_allow(), {}), c.admitted) << c.input;
    // Encoding again changes nothing: every "%" now starts an escape.
    EXPECT_EQ(with_stray_percents_encoded(sent).serialize(), c.sent) << c.input;
  }
}

TEST(ParseUrl, ResolvesRedirectTargetsAgainstTheCurrentAddress) {
  auto base = parse_url("https://host.example:8443/a/b/c?x=1#f");
  ASSERT_TRUE(base.ok());
  struct Case {
    std::string location;
    std::string resolved;
  };
  const std::array cases{
      Case{"d", "https://host.example:8443/a/b/d"},
      Case{"../d?y", "https://host.example:8443/a/d?y"},
      Case{"/root", "https://host.example:8443/root"},
      Case{"\\root", "https://host.example:8443/root"},
      Case{"//other.example/p", "https://other.example/p"},
      Case{"\\\\other.example\\p", "https://other.example/p"},
      Case{"?z=2", "https://host.example:8443/a/b/c?z=2"},
      Case{"#g", "https://host.example:8443/a/b/c?x=1#g"},
      Case{"", "https://host.example:8443/a/b/c?x=1"},
      Case{"https:other", "https://host.example:8443/a/b/other"},
      Case{"https://third.example/", "https://third.example/"},
      Case{"http://plain.example/", "http://plain.example/"},
  };
  for (const auto& c : cases) {
    auto url = parse_url(c.location, &*base);
    ASSERT_TRUE(url.ok()) << c.location << ": " << url.error().message;
    EXPECT_EQ(url->serialize(), c.resolved) << c.location;
  }
}

TEST(UrlPattern, ComponentRules) {
  struct Case {
    std::string pattern;
    std::string address;
    bool matches;
  };
  const std::array cases{
      Case{"https://h.example/*", "https://h.example/any/path?q#f", true},
      Case{"https://h.example/*", "https://u:p@h.example/", true},   // user info unrestricted
      Case{"https://h.example/*", "https://h.example:444/", false},  // default port only
      Case{"https://h.example:443/*", "https://h.example/", true},
      Case{"https://h.example/a/*", "https://h.example/a/", true},
      Case{"https://h.example/a/*", "https://h.example/a", false},
      Case{"https://h.example/a", "https://h.example/a?q", true},  // query unrestricted
      Case{"https://h.example/a?", "https://h.example/a?q", false},
      Case{"https://h.example/a?q=*", "https://h.example/a?q=1", true},
      Case{"https://h.example/a#x", "https://h.example/a", false},  // search "" then
      Case{"https://h.example/a#x", "https://h.example/a#x", true},
      Case{"https://*.example/*", "https://deep.sub.example/", true},
      Case{"https://*.example/*", "https://example/", false},
      Case{"https://H.Example/*", "https://h.example/", true},
      Case{"https://h.example/*/x/*", "https://h.example/a/x/b", true},
      Case{"https://h.example/*/x/*", "https://h.example/a/y/b", false},
      Case{"https://user@h.example/*", "https://h.example/", false},
      Case{"https://*:*/*", "https://any.example:9999/", true},
      Case{"https://*", "https://any.example/p", true},
      Case{"https://*", "http://any.example/p", false},
  };
  for (const auto& c : cases) {
    auto pattern = UrlPattern::compile(c.pattern);
    ASSERT_TRUE(pattern.ok()) << c.pattern << ": " << pattern.error().message;
    auto url = parse_url(c.address);
    ASSERT_TRUE(url.ok()) << c.address;
    EXPECT_EQ(pattern->matches(*url), c.matches) << c.pattern << " vs " << c.address;
  }
}

TEST(UrlPattern, UnsupportedSyntaxAndBrokenScopesAdmitNothing) {
  for (const char* text : {"https://h.example/:id", "https://h.example/(.*)", "https://{a}/*",
                           "no-scheme", ":empty"}) {
    EXPECT_FALSE(UrlPattern::compile(text).ok()) << text;
  }
  auto url = parse_url("https://h.example/x");
  ASSERT_TRUE(url.ok());
  const std::vector<nlohmann::json> allow{{{"url", "https://h.example/*"}}};
  EXPECT_TRUE(url_allowed(*url, allow, {}));
  EXPECT_FALSE(url_allowed(*url, allow, {{{"url", "https://h.example/x"}}}));    // deny wins
  EXPECT_FALSE(url_allowed(*url, allow, {{{"url", "https://h.example/(x)"}}}));  // fail closed
  EXPECT_FALSE(url_allowed(*url, allow, {nlohmann::json("https://h.example/*")}));
  EXPECT_FALSE(url_allowed(*url, {nlohmann::json::object()}, {}));
  EXPECT_FALSE(url_allowed(*url, {}, {}));
}

}  // namespace
}  // namespace rv::context
