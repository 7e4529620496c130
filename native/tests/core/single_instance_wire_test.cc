#include "core/single_instance_wire.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace rv {
namespace {

using Args = std::vector<std::string>;

TEST(SecondLaunchWire, EncodesDirectoryThenBarAndEachArgumentThenZero) {
  struct Case {
    std::string cwd;
    Args args;
    std::string text;
  };
  const std::array<Case, 5> cases = {{
      {"/home/ala", {"/usr/bin/rvt"}, std::string("/home/ala|/usr/bin/rvt\0", 23)},
      {"", {"rvt", "--x"}, std::string("|rvt|--x\0", 9)},
      {"/tmp", {}, std::string("/tmp\0", 5)},
      {"/a|b", {"x|y", ""}, std::string("/a|b|x|y|\0", 10)},
      // A directory that is not text goes empty; a malformed argument is repaired.
      {"/bad\xFF", {"z\xC3"}, std::string("|z\xEF\xBF\xBD\0", 6)},
  }};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cwd);
    EXPECT_EQ(encode_second_launch(c.cwd, c.args), c.text);
  }
}

TEST(SecondLaunchWire, DecodesUpToTheFirstZeroAndSplitsAtEveryBar) {
  struct Case {
    std::string data;
    std::string cwd;
    Args args;
  };
  const std::array<Case, 7> cases = {{
      {std::string("/home/ala|/usr/bin/rvt\0", 23), "/home/ala", {"/usr/bin/rvt"}},
      {std::string("|rvt\0", 5), "", {"rvt"}},
      {std::string("\0", 1), "", {}},
      // Arguments that held "|" come back split: that is the wire form's own reading.
      {std::string("/a|b|x|y|\0", 10), "/a", {"b", "x", "y", ""}},
      // Bytes after the zero are not read.
      {std::string("/w|a\0|ignored\0", 14), "/w", {"a"}},
      // No zero byte at all: the frame's length bounds the text.
      {"/w|a|b", "/w", {"a", "b"}},
      {std::string("\xFF|\xE2\x82", 4), "\xEF\xBF\xBD", {"\xEF\xBF\xBD\xEF\xBF\xBD"}},
  }};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data);
    const SecondLaunchRequest request = decode_second_launch(c.data);
    EXPECT_EQ(request.cwd, c.cwd);
    EXPECT_EQ(request.args, c.args);
  }
  EXPECT_EQ(decode_second_launch("").cwd, "");
  EXPECT_TRUE(decode_second_launch("").args.empty());
}

TEST(SecondLaunchWire, Utf8RepairKeepsValidTextAndReplacesEachBadByte) {
  struct Case {
    std::string in;
    std::string out;
  };
  const std::array<Case, 6> cases = {{
      {"Łzy ż \U0001F3B5", "Łzy ż \U0001F3B5"},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"a\xE2\x82", "a\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xE2\x82\xAC", "\xE2\x82\xAC"},
  }};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(to_valid_utf8(c.in), c.out);
    EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out);
  }
}

TEST(SecondLaunchFrame, HeaderCarriesTagAndLengthAndRejectsOversizedPayloads) {
  const Result<std::string> frame = encode_frame(kSecondLaunchTag, "abc");
  ASSERT_TRUE(frame.ok());
  EXPECT_EQ(*frame, std::string("\x00\x00\x06\x06\x00\x00\x00\x03"
                                "abc",
                                11));
  std::array<uint8_t, kFrameHeaderSize> header{};
  std::copy_n(frame->begin(), kFrameHeaderSize, header.begin());
  const Result<FrameHeader> decoded = decode_frame_header(header);
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(decoded->tag, kSecondLaunchTag);
  EXPECT_EQ(decoded->length, 3u);

  // Another tag decodes as such; the guard answers it without acting.
  header = {0x00, 0x00, 0x06, 0x07, 0x00, 0x00, 0x00, 0x00};
  EXPECT_EQ(decode_frame_header(header)->tag, 1543u);

  header = {0x00, 0x00, 0x06, 0x06, 0x00, 0x10, 0x00, 0x00};  // exactly the bound
  EXPECT_TRUE(decode_frame_header(header).ok());
  header = {0x00, 0x00, 0x06, 0x06, 0x00, 0x10, 0x00, 0x01};
  EXPECT_FALSE(decode_frame_header(header).ok());
  header = {0x00, 0x00, 0x06, 0x06, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_FALSE(decode_frame_header(header).ok());
  EXPECT_FALSE(encode_frame(kSecondLaunchTag, std::string(kMaxFramePayload + 1, 'x')).ok());
}

TEST(SecondLaunchFrame, OversizedArgumentsAreLeftOutButTheRequestStillGoes) {
  const std::string huge(kMaxFramePayload, 'x');
  struct Case {
    std::string cwd;
    Args args;
    std::string text;
  };
  const std::array<Case, 3> cases = {{
      {"/w", {"rvt", "a"}, std::string("/w|rvt|a\0", 9)},
      {"/w", {"rvt", huge}, std::string("/w|rvt\0", 7)},
      {"/w", {huge}, std::string("/w\0", 3)},
  }};
  for (const Case& c : cases) {
    const std::string frame = second_launch_frame(c.cwd, c.args);
    ASSERT_GE(frame.size(), kFrameHeaderSize);
    std::array<uint8_t, kFrameHeaderSize> header{};
    std::copy_n(frame.begin(), kFrameHeaderSize, header.begin());
    const Result<FrameHeader> decoded = decode_frame_header(header);
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ(decoded->tag, kSecondLaunchTag);
    EXPECT_EQ(frame.substr(kFrameHeaderSize), c.text);
  }
}

}  // namespace
}  // namespace rv
