/*
 * Tests build_search_url, which turns a service name and a free-text query into a search address
 * on the video site or the music service, and station_home_url. The helpers video() and music()
 * add the scheme and configured host, so each table holds only the path and query tail. The video
 * site gets a form-encoded query parameter, where a space becomes "+", while the music service
 * gets one percent-encoded path segment. The tests also cover Unicode trimming, a 200 scalar-value
 * limit, refusal of blank or malformed UTF-8 before the service name is checked, and exact service
 * matching.
 */
#include "core/web_search.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>

#include "build_config.h"

namespace rv {
namespace {

std::string video(std::string_view rest) {
  return "https://" + std::string(build::kVideoSite) + std::string(rest);
}
std::string music(std::string_view rest) {
  return "https://" + std::string(build::kMusicService) + std::string(rest);
}

// Returns an empty string when times is zero or negative. repeat("ż", 200) is 200 scalar values
// but 400 bytes, which lets the length tests show that the limit counts characters, not bytes.
std::string repeat(std::string_view unit, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += unit;
  return out;
}

// One query and the two tails expected for it, one for each service.
struct AddressCase {
  std::string query;
  std::string video_rest;
  std::string music_rest;
};

// Each query goes to both services because their encodings differ. For example, "a+b=c?" becomes
// a%2Bb%3Dc%3F on the video site but a+b=c%3F in the music path. A dot-only segment ("." or "..")
// is left out, giving a bare "/search". In ".\t." the tab is dropped first, leaving "..", which is
// also left out. "..." is not a dot segment and stays.
TEST(WebSearch, BuildsBothAddressesByteForByte) {
  const std::array<AddressCase, 13> cases = {{
      {"AC/DC - Back in Black", "/results?search_query=AC%2FDC+-+Back+in+Black",
       "/search/AC%2FDC%20-%20Back%20in%20Black"},
      {"Łzy & ż", "/results?search_query=%C5%81zy+%26+%C5%BC", "/search/%C5%81zy%20&%20%C5%BC"},
      {"a+b=c?", "/results?search_query=a%2Bb%3Dc%3F", "/search/a+b=c%3F"},
      {"Rock & Roll #1 100%", "/results?search_query=Rock+%26+Roll+%231+100%25",
       "/search/Rock%20&%20Roll%20%231%20100%25"},
      {"Mötley Crüe (Live)", "/results?search_query=M%C3%B6tley+Cr%C3%BCe+%28Live%29",
       "/search/M%C3%B6tley%20Cr%C3%BCe%20(Live)"},
      // White space at the ends goes; inside it is encoded.
      {"\u00A0 a\u00A0b \u3000", "/results?search_query=a%C2%A0b", "/search/a%C2%A0b"},
      {"\u3000x\u3000y\u00A0", "/results?search_query=x%E3%80%80y", "/search/x%E3%80%80y"},
      // A tab or line break inside: encoded for the video site, dropped from the segment.
      {"a\tb", "/results?search_query=a%09b", "/search/ab"},
      {"a\r\nb", "/results?search_query=a%0D%0Ab", "/search/ab"},
      // Dot segments add nothing to the path, also when a tab hides one.
      {".", "/results?search_query=.", "/search"},
      {"..", "/results?search_query=..", "/search"},
      {".\t.", "/results?search_query=.%09.", "/search"},
      {"...", "/results?search_query=...", "/search/..."},
  }};
  for (const AddressCase& c : cases) {
    SCOPED_TRACE(c.query);
    // ASSERT rather than EXPECT, because dereferencing a failed Result on the next line would not
    // be valid.
    const Result<std::string> v = build_search_url("youtube", c.query);
    ASSERT_TRUE(v.ok()) << v.error().message;
    EXPECT_EQ(*v, video(c.video_rest));
    const Result<std::string> m = build_search_url("spotify", c.query);
    ASSERT_TRUE(m.ok()) << m.error().message;
    EXPECT_EQ(*m, music(c.music_rest));
  }
}

TEST(WebSearch, SegmentKeepsSubDelimitersAndEncodesTheRest) {
  // The expected value shows the split: every character up to "_" passes into the segment
  // unchanged, while the space and each character from "/" onward is percent-encoded.
  const Result<std::string> m = build_search_url("spotify", "&+=@,:;'()[]~!$*^|-_ /?#%\\\"<>`{}");
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(*m, music("/search/&+=@,:;'()[]~!$*^|-_%20%2F%3F%23%25%5C%22%3C%3E%60%7B%7D"));
  // On the video side only * - . _ stay literal; "~" and "!" are encoded even though the segment
  // keeps them.
  const Result<std::string> v = build_search_url("youtube", "*-._~!");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(*v, video("/results?search_query=*-._%7E%21"));
}

TEST(WebSearch, QueryLengthCountsScalarValuesAfterTrimming) {
  struct LengthCase {
    std::string query;
    bool accepted;
  };
  // The limit is 200 after trimming, so 201 is refused. The padded case has white space at both
  // ends that trimming removes before counting, so it still counts 200. The 200 four-byte
  // characters, 800 bytes, are accepted.
  const std::array<LengthCase, 6> cases = {{
      {repeat("ż", 200), true},
      {repeat("ż", 201), false},
      {repeat("a", 200), true},
      {repeat("a", 201), false},
      {"  \u3000" + repeat("ż", 200) + "\u00A0\t ", true},
      {repeat("\U0001F3B5", 200), true},
  }};
  for (const LengthCase& c : cases) {
    SCOPED_TRACE(c.query.size());
    // Both services must give the same verdict, because the length check does not depend on the
    // service.
    for (const char* service : {"youtube", "spotify"}) {
      const Result<std::string> url = build_search_url(service, c.query);
      EXPECT_EQ(url.ok(), c.accepted);
      if (!c.accepted) {
        EXPECT_EQ(url.error().message, "invalid query");
      }
    }
  }
}

TEST(WebSearch, RefusesBlankAndMalformedQueriesBeforeLookingAtTheService) {
  const std::array<std::string, 10> bad_queries = {
      "",
      "   ",
      "\t\t \t",
      "\u00A0\u00A0",
      " \u2028\u3000\u205F\u1680\u0085\u202F\u2000\u200A\u000B\u000C ",
      std::string("\xC5"),               // truncated sequence
      std::string("ok \xFF ok"),         // byte that never starts a sequence
      std::string("\xC0\xAF"),           // overlong "/"
      std::string("\xED\xA0\x80"),       // surrogate
      std::string("a\xF4\x90\x80\x80"),  // past U+10FFFF
  };
  for (const std::string& query : bad_queries) {
    SCOPED_TRACE(query);
    // "YouTube" and "" are not valid services, yet the error is still "invalid query". This shows
    // the query is checked before the service is looked up.
    for (const char* service : {"youtube", "spotify", "YouTube", ""}) {
      const Result<std::string> url = build_search_url(service, query);
      ASSERT_FALSE(url.ok());
      EXPECT_EQ(url.error().message, "invalid query");
    }
  }
}

TEST(WebSearch, ServiceMustMatchExactly) {
  // Matching is case-sensitive and spaces are not trimmed from the service name. The query is
  // valid, so only "unknown service" can come back.
  for (const char* service : {"YouTube", "YOUTUBE", "Spotify", "youtube ", " spotify", "", "x"}) {
    SCOPED_TRACE(service);
    const Result<std::string> url = build_search_url(service, "song");
    ASSERT_FALSE(url.ok());
    EXPECT_EQ(url.error().message, "unknown service");
  }
}

TEST(WebSearch, EmbeddedZeroByteIsEncodedNotCut) {
  // The two-argument constructor keeps all three bytes. Built from a C string, the query would end
  // after "a".
  const std::string query("a\0b", 3);
  const Result<std::string> v = build_search_url("youtube", query);
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(*v, video("/results?search_query=a%00b"));
  const Result<std::string> m = build_search_url("spotify", query);
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(*m, music("/search/a%00b"));
}

TEST(WebSearch, StationHomeIsTheSiteRoot) {
  // The home address is the bare station host with a trailing slash.
  EXPECT_EQ(station_home_url(), "https://" + std::string(build::kStationSite) + "/");
}

}  // namespace
}  // namespace rv
