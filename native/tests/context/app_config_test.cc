#include "context/app_config.h"

#include <gtest/gtest.h>

#include <array>

namespace rv::context {
namespace {

TEST(SemanticVersion, ParsesTheVersionTexts) {
  struct Case {
    std::string_view text;
    bool ok;
    SemanticVersion version;
  };
  const std::array kCases{
      Case{"2.0.0", true, {2, 0, 0, "", ""}},
      Case{"10.20.30", true, {10, 20, 30, "", ""}},
      Case{"1.0.0-alpha.1", true, {1, 0, 0, "alpha.1", ""}},
      Case{"1.0.0-rc-1+build.5", true, {1, 0, 0, "rc-1", "build.5"}},
      Case{"1.0.0+20261215", true, {1, 0, 0, "", "20261215"}},
      Case{"2.0", false, {}},
      Case{"2.0.0.0", false, {}},
      Case{"02.0.0", false, {}},
      Case{"2.x.0", false, {}},
      Case{"2.0.0-", false, {}},
      Case{"2.0.0+", false, {}},
      Case{"", false, {}},
      Case{"99999999999999999999.0.0", false, {}},
  };
  for (const auto& c : kCases) {
    auto parsed = parse_semantic_version(c.text);
    EXPECT_EQ(parsed.ok(), c.ok) << c.text;
    if (c.ok && parsed.ok()) {
      EXPECT_EQ(*parsed, c.version) << c.text;
    }
  }
}

TEST(AppConfiguration, HoldsTheProductValues) {
  const auto config = app_configuration();
  EXPECT_EQ(config.product_name, "Radio Velkaroth Tray");
  EXPECT_EQ(config.version, "2.0.0");
  EXPECT_EQ(config.identifier, "pl.radiovelkaroth.tray");
  EXPECT_EQ(config.page_directory, "../src");
  EXPECT_EQ(config.security.content_security_policy,
            "default-src 'self'; img-src 'self' https: data:; media-src https:; script-src 'self'; "
            "style-src 'self'; connect-src ipc:");
  EXPECT_FALSE(config.security.freeze_prototype);
  EXPECT_TRUE(config.security.amend_policy);
  const auto package = package_information();
  EXPECT_EQ(package.version, (SemanticVersion{2, 0, 0, "", ""}));
  EXPECT_EQ(package.package_name, "radio-velkaroth-tray");
  EXPECT_EQ(package.description, "Tray player for Radio Velkaroth");
}

}  // namespace
}  // namespace rv::context
