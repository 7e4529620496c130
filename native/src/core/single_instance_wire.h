#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace rv {

// The tag that marks a second launch's request; any other tag is answered without action.
inline constexpr uint32_t kSecondLaunchTag = 1542;

// What a second launch hands to the running instance.
struct SecondLaunchRequest {
  std::string cwd;                // empty when the directory is not representable as text
  std::vector<std::string> args;  // the first is the program as it was invoked
};

// The request's text: the working directory, then "|" and each argument, then one zero byte.
// Text that is not valid UTF-8 is repaired with U+FFFD first, except the working directory,
// which is sent empty instead (a repaired path would name another directory).
std::string encode_second_launch(std::string_view cwd, const std::vector<std::string>& args);

// Reads up to the first zero byte (all of data when there is none) and splits at every "|":
// the first piece is the working directory, the others the arguments. Bytes that are not valid
// UTF-8 become U+FFFD, so the result is always valid text.
SecondLaunchRequest decode_second_launch(std::string_view data);

// Valid UTF-8 stays as it is; every byte of a malformed sequence becomes U+FFFD.
std::string to_valid_utf8(std::string_view text);
bool is_valid_utf8(std::string_view text);

// One message on the guard's socket: an 8-byte header (tag, payload length; both unsigned
// 32-bit big-endian) and the payload. The answer is one byte: kAnswerHandled after the
// running instance has acted on a request, kAnswerIgnored for any other tag.
inline constexpr std::size_t kFrameHeaderSize = 8;
inline constexpr uint32_t kMaxFramePayload = 1u << 20;  // well above any real command line
inline constexpr uint8_t kAnswerHandled = 1;
inline constexpr uint8_t kAnswerIgnored = 0;

struct FrameHeader {
  uint32_t tag = 0;
  uint32_t length = 0;
};

// The header followed by the payload; an error when the payload exceeds kMaxFramePayload.
Result<std::string> encode_frame(uint32_t tag, std::string_view payload);
// An error when the announced length exceeds kMaxFramePayload: the sender is not one of ours.
Result<FrameHeader> decode_frame_header(const std::array<uint8_t, kFrameHeaderSize>& bytes);

// The frame a second launch sends. Arguments that would make it oversized are left out (the
// running instance does not read them); the working directory and the program name stay.
std::string second_launch_frame(std::string_view cwd, const std::vector<std::string>& args);

}  // namespace rv
