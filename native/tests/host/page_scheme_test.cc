#include "host/page_scheme.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>

#include "context/app_config.h"
#include "context/page_serving.h"

namespace rv::host {
namespace {

// What the page layer answers for an address under the program's scheme: the file's key, or
// none when nothing is served.
std::optional<std::string> served_key(const char* uri) {
  const std::optional<std::string> path = own_page_path(uri);
  if (!path) return std::nullopt;
  auto page = context::serve_page_request(context::embedded_page_table(),
                                          context::kContentSecurityPolicy, *path);
  if (!page) return std::nullopt;
  return page->key;
}

TEST(PageScheme, AddressesResolveToFilesAndMalformedEscapesFallBackToTheIndex) {
  struct Case {
    const char* uri;
    std::optional<std::string> key;
  };
  const std::array<Case, 10> cases = {{
      {"velkaroth://app/", "/index.html"},
      {"velkaroth://app/notification", "/notification.html"},
      {"velkaroth://app/%62ridge.js", "/bridge.js"},  // a valid escape is decoded
      {"velkaroth://app/styles.css?v=2#top", "/styles.css"},
      {"velkaroth://app/%ZZ", "/index.html"},
      {"velkaroth://app/a%2", "/index.html"},
      {"velkaroth://app/%", "/index.html"},
      {"velkaroth://app/bridge.js%zz?q=%", "/index.html"},
      {"velkaroth://elsewhere/index.html", std::nullopt},
      {"velkaroth://elsewhere/%ZZ", std::nullopt},
  }};
  for (const Case& c : cases) EXPECT_EQ(served_key(c.uri), c.key) << c.uri;
}

}  // namespace
}  // namespace rv::host
