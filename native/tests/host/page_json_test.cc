#include "host/page_json.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace rv::host {
namespace {

using nlohmann::json;

std::string nested_arrays(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(PageJson, LoneSurrogateEscapesBecomeTheReplacementCharacter) {
  struct Case {
    const char* text;
    const char* repaired;
  };
  const std::array<Case, 10> cases = {{
      {R"("a\ud800b")", R"("a\ufffdb")"},                      // a high one alone
      {R"("a\udc00b")", R"("a\ufffdb")"},                      // a low one alone
      {R"("\uDBFF")", R"("\ufffd")"},                          // upper-case digits, at the end
      {R"("\ud83d\ude00")", R"("\ud83d\ude00")"},              // a pair stays
      {R"("\ud83d\ud83d\ude00")", R"("\ufffd\ud83d\ude00")"},  // two highs, then a low
      {R"("\ude00\ud83d")", R"("\ufffd\ufffd")"},              // a pair in the wrong order
      {R"("\ud83dx\ude00")", R"("\ufffdx\ufffd")"},            // something between the halves
      {R"("\\ud800")", R"("\\ud800")"},                        // an escaped backslash, then text
      {R"("\u00e9\n\"")", R"("\u00e9\n\"")"},                  // other escapes untouched
      {R"({"k\ud800":[1,"\udfff"]})", R"({"k\ufffd":[1,"\ufffd"]})"},  // keys and members
  }};
  for (const Case& c : cases) {
    EXPECT_EQ(replace_lone_surrogate_escapes(c.text), c.repaired) << c.text;
    EXPECT_TRUE(parse_page_json(c.text).has_value()) << c.text;
  }
  EXPECT_EQ(parse_page_json(R"({"title":"a\ud800b"})")->at("title"),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(parse_page_json(R"("\ud83d\ude00")")->get<std::string>(), "\xF0\x9F\x98\x80");
}

TEST(PageJson, NestingIsBoundedWhileParsing) {
  struct Case {
    std::string text;
    bool accepted;
  };
  const std::array<Case, 7> cases = {{
      {nested_arrays(kMaxPageJsonDepth), true},
      {nested_arrays(kMaxPageJsonDepth + 1), false},
      {std::string(kMaxPageJsonDepth, '[') + "{}" + std::string(kMaxPageJsonDepth, ']'), false},
      // As deep as the pages' own records go wrapped in a command, and far beyond.
      {R"({"cmd":"set_metadata","args":{"metadata":{"artist":"A","title":[["x"]]}}})", true},
      {nested_arrays(20000), false},
      {nested_arrays(200000), false},
      {std::string(200000, '['), false},  // never closed
  }};
  for (const Case& c : cases) {
    EXPECT_EQ(parse_page_json(c.text).has_value(), c.accepted) << c.text.substr(0, 40);
  }
}

TEST(PageJson, WhatIsNotJsonIsRefused) {
  for (const char* text : {"", "{", "{\"a\":1} x", "[1,]", "\"\\ud800", "nul", "\"\xFF\""}) {
    EXPECT_FALSE(parse_page_json(text).has_value()) << text;
  }
}

}  // namespace
}  // namespace rv::host
