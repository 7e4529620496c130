#include "core/single_instance_wire.h"

namespace rv {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// The length of the well-formed UTF-8 sequence at the start of text, 0 when it is malformed
// (overlong forms, surrogates and values past U+10FFFF included).
std::size_t sequence_length(std::string_view text) {
  const auto lead = static_cast<uint8_t>(text[0]);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  uint8_t low = 0x80;
  uint8_t high = 0xBF;  // bounds of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  const auto second = static_cast<uint8_t>(text[1]);
  if (second < low || second > high) return 0;
  for (std::size_t k = 2; k < length; ++k) {
    if ((static_cast<uint8_t>(text[k]) & 0xC0) != 0x80) return 0;
  }
  return length;
}

void append_field(std::string& out, std::string_view field) { out += to_valid_utf8(field); }

}  // namespace

std::string to_valid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const std::size_t length = sequence_length(text);
    if (length == 0) {
      out += kReplacement;
      text.remove_prefix(1);
    } else {
      out.append(text.substr(0, length));
      text.remove_prefix(length);
    }
  }
  return out;
}

bool is_valid_utf8(std::string_view text) {
  while (!text.empty()) {
    const std::size_t length = sequence_length(text);
    if (length == 0) return false;
    text.remove_prefix(length);
  }
  return true;
}

std::string encode_second_launch(std::string_view cwd, const std::vector<std::string>& args) {
  // A zero byte would end the text early on the receiving side; a path cannot hold one.
  const bool cwd_is_text = is_valid_utf8(cwd) && cwd.find('\0') == std::string_view::npos;
  std::string out(cwd_is_text ? cwd : std::string_view());
  for (const std::string& arg : args) {
    out.push_back('|');
    append_field(out, arg);
  }
  out.push_back('\0');
  return out;
}

SecondLaunchRequest decode_second_launch(std::string_view data) {
  const std::size_t end = data.find('\0');
  if (end != std::string_view::npos) data = data.substr(0, end);
  SecondLaunchRequest request;
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (true) {
    const std::size_t bar = data.find('|', start);
    pieces.push_back(to_valid_utf8(data.substr(start, bar - start)));
    if (bar == std::string_view::npos) break;
    start = bar + 1;
  }
  request.cwd = std::move(pieces.front());
  request.args.assign(std::make_move_iterator(pieces.begin() + 1),
                      std::make_move_iterator(pieces.end()));
  return request;
}

Result<std::string> encode_frame(uint32_t tag, std::string_view payload) {
  if (payload.size() > kMaxFramePayload) return Error{"message too large"};
  const auto length = static_cast<uint32_t>(payload.size());
  std::string out;
  out.reserve(kFrameHeaderSize + payload.size());
  for (uint32_t value : {tag, length}) {
    for (int shift = 24; shift >= 0; shift -= 8) {
      out.push_back(static_cast<char>((value >> shift) & 0xFF));
    }
  }
  out.append(payload);
  return out;
}

Result<FrameHeader> decode_frame_header(const std::array<uint8_t, kFrameHeaderSize>& bytes) {
  auto read_u32 = [&](std::size_t at) {
    return (uint32_t{bytes[at]} << 24) | (uint32_t{bytes[at + 1]} << 16) |
           (uint32_t{bytes[at + 2]} << 8) | uint32_t{bytes[at + 3]};
  };
  FrameHeader header{read_u32(0), read_u32(4)};
  if (header.length > kMaxFramePayload) return Error{"message too large"};
  return header;
}

std::string second_launch_frame(std::string_view cwd, const std::vector<std::string>& args) {
  std::vector<std::vector<std::string>> attempts = {args};
  if (!args.empty()) attempts.push_back({args.front()});
  attempts.emplace_back();
  for (const std::vector<std::string>& attempt : attempts) {
    Result<std::string> frame = encode_frame(kSecondLaunchTag, encode_second_launch(cwd, attempt));
    if (frame.ok()) return std::move(*frame);
  }
  // Even the working directory alone is too long: the request still says "show yourself".
  return std::move(*encode_frame(kSecondLaunchTag, encode_second_launch({}, {})));
}

}  // namespace rv
