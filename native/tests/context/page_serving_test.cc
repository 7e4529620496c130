#include "context/page_serving.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>

#include "context/app_config.h"
#include "context/embedded_pages.h"

namespace rv::context {
namespace {

namespace fs = std::filesystem;

const fs::path kPages = fs::path(RV_SOURCE_DIR) / "src";

std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string as_text(const std::vector<uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

std::string command_output(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[256];
  while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  pclose(pipe);
  return out;
}

// An independent digest: the system's openssl over the file on disk.
std::string expected_source(const fs::path& file) {
  std::string b64 =
      command_output("openssl dgst -sha256 -binary '" + file.string() + "' | base64 -w0");
  return "'sha256-" + b64 + "'";
}

std::string served_key(std::string_view path) {
  auto page = serve_page_request(embedded_page_table(), kContentSecurityPolicy, path);
  return page ? page->key : "<error>";
}

TEST(PageServing, RequestPathsResolveThroughTheFallbacks) {
  struct Case {
    std::string_view path;
    std::string_view key;
  };
  constexpr std::array kCases{
      Case{"/", "/index.html"},
      Case{"", "/index.html"},
      Case{"/index.html", "/index.html"},
      Case{"/notification", "/notification.html"},
      Case{"/notification/", "/notification.html"},
      Case{"/hover.html?x=1#top", "/hover.html"},
      Case{"/styles.css", "/styles.css"},
      Case{"/assets/radio-velkaroth-logo.png", "/assets/radio-velkaroth-logo.png"},
      Case{"/assets%2Fradio-velkaroth-logo.png", "/assets/radio-velkaroth-logo.png"},
      Case{"/missing.js", "/index.html"},
      Case{"/Index.html", "/index.html"},  // keys compare with case: falls back
      Case{"/../../etc/passwd", "/index.html"},
  };
  for (const auto& c : kCases) EXPECT_EQ(served_key(c.path), c.key) << c.path;
}

TEST(PageServing, AMissOfAllFourLookupsIsAnError) {
  // A table without index.html: nothing answers an unknown path.
  const EmbeddedPageTable empty{};
  EXPECT_FALSE(serve_page_request(empty, kContentSecurityPolicy, "/anything").has_value());
}

TEST(PageServing, FilesAreServedByteForByteWithTheirTypes) {
  struct Case {
    std::string_view key;
    std::string_view type;
  };
  constexpr std::array kCases{
      Case{"/index.html", "text/html"},
      Case{"/styles.css", "text/css"},
      Case{"/bridge.js", "text/javascript"},
      Case{"/assets/radio-velkaroth-logo.png", "image/png"},
  };
  for (const auto& c : kCases) {
    auto page = serve_page_request(embedded_page_table(), kContentSecurityPolicy, c.key);
    ASSERT_TRUE(page) << c.key;
    EXPECT_EQ(page->content_type, c.type);
    EXPECT_EQ(as_text(page->body), file_bytes(kPages / std::string(c.key.substr(1)))) << c.key;
  }
}

TEST(PageServing, OnlyPagesCarryThePolicyWithOneHashPerScript) {
  const auto& table = embedded_page_table();
  std::vector<std::string> expected;
  for (const auto& entry : fs::recursive_directory_iterator(kPages))
    if (entry.path().extension() == ".js") expected.push_back(expected_source(entry.path()));
  ASSERT_FALSE(expected.empty());

  for (const auto& [key, bytes] : asset_list(table)) {
    auto page = serve_page_request(table, kContentSecurityPolicy, key);
    ASSERT_TRUE(page);
    if (!key.ends_with(".html")) {
      EXPECT_FALSE(page->content_security_policy) << key;
      continue;
    }
    ASSERT_TRUE(page->content_security_policy) << key;
    const std::string& policy = *page->content_security_policy;
    EXPECT_NE(policy.find("style-src 'self';"), std::string::npos) << policy;
    EXPECT_NE(policy.find("default-src 'self'"), std::string::npos);
    EXPECT_NE(policy.find("connect-src ipc:"), std::string::npos);
    EXPECT_EQ(policy.find("http:"), std::string::npos) << policy;
    const size_t start = policy.find("script-src 'self'");
    ASSERT_NE(start, std::string::npos);
    const std::string script_src = policy.substr(start, policy.find(';', start) - start);
    std::regex hash("'sha256-[A-Za-z0-9+/]{43}='");
    EXPECT_EQ(std::distance(std::sregex_iterator(script_src.begin(), script_src.end(), hash),
                            std::sregex_iterator()),
              static_cast<long>(expected.size()));
    for (const auto& source : expected)
      EXPECT_NE(script_src.find(source), std::string::npos) << source;
  }
}

TEST(PageServing, AmendmentKeepsSelfAndLeavesOtherDirectives) {
  const std::vector<HashSource> hashes{{HashSource::Kind::Script, "'sha256-a'"},
                                       {HashSource::Kind::Script, "'sha256-b'"}};
  EXPECT_EQ(amend_policy("default-src 'self'; script-src https:; style-src 'self'", hashes),
            "default-src 'self'; script-src 'self' https: 'sha256-a' 'sha256-b'; style-src 'self'");
  EXPECT_EQ(amend_policy(kContentSecurityPolicy, {}), std::string(kContentSecurityPolicy));
}

TEST(PageServing, ChangingOneByteOfAScriptChangesItsSource) {
  const fs::path dir = fs::temp_directory_path() / "rv-embed-test";
  fs::remove_all(dir);
  fs::create_directories(dir / "pages");
  const fs::path tool = fs::path(RV_BINARY_DIR) / "native" / "rv_embed_pages";
  auto sources_of = [&](const std::string& script) {
    std::ofstream(dir / "pages" / "a.js", std::ios::binary) << script;
    std::system(
        (tool.string() + " '" + (dir / "pages").string() + "' '" + (dir / "out.cc").string() + "'")
            .c_str());
    std::string generated = file_bytes(dir / "out.cc");
    std::smatch m;
    std::regex_search(generated, m, std::regex("'sha256-[^']+'"));
    return std::make_pair(m.str(), expected_source(dir / "pages" / "a.js"));
  };
  auto [first, first_expected] = sources_of("console.log(1);\n");
  auto [second, second_expected] = sources_of("console.log(2);\n");
  EXPECT_EQ(first, first_expected);
  EXPECT_EQ(second, second_expected);
  EXPECT_NE(first, second);
  fs::remove_all(dir);
}

TEST(EmbeddedPages, UndecompressibleEntriesCountAsAbsent) {
  static const uint8_t kGarbage[] = {1, 2, 3, 4, 5};
  static const EmbeddedFile kFiles[] = {{"/index.html", kGarbage}};
  const EmbeddedPageTable table{kFiles, {}, {}};
  EXPECT_FALSE(asset_lookup(table, "/index.html"));
  EXPECT_TRUE(asset_list(table).empty());
  EXPECT_FALSE(serve_page_request(table, kContentSecurityPolicy, "/").has_value());
}

TEST(EmbeddedPages, ThePagesHaveNoInlineScripts) {
  for (std::string_view page : {"/index.html", "/notification.html", "/hover.html"}) {
    auto sources = page_script_hashes(embedded_page_table(), page);
    EXPECT_EQ(sources.size(), embedded_page_table().script_hashes.size()) << page;
  }
}

}  // namespace
}  // namespace rv::context
