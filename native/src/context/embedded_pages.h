#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace rv::context {

// A content-security-policy source admitting one inline script or style by its digest.
struct HashSource {
  enum class Kind { Script, Style };
  Kind kind = Kind::Script;
  std::string_view text;  // "'sha256-<base64>'"
};

struct EmbeddedFile {
  std::string_view key;                 // "/" + path relative to the page folder
  std::span<const uint8_t> compressed;  // brotli
};

struct PageHashes {
  std::string_view page;  // key of an .html file
  std::span<const HashSource> sources;
};

// Generated when the program is built from every file of the page folder.
struct EmbeddedPageTable {
  std::span<const EmbeddedFile> files;  // sorted by key
  std::span<const HashSource> script_hashes;
  std::span<const PageHashes> page_hashes;  // sorted by page
};

// The table compiled into this program.
const EmbeddedPageTable& embedded_page_table();

// The file's plain bytes, decompressed anew at each call; none when the key is absent or the data
// does not decompress.
std::optional<std::vector<uint8_t>> asset_lookup(const EmbeddedPageTable& table,
                                                 std::string_view key);
// Every (key, plain bytes) pair; entries that do not decompress are left out.
std::vector<std::pair<std::string, std::vector<uint8_t>>> asset_list(
    const EmbeddedPageTable& table);
// The script hash list followed by the page's own list.
std::vector<HashSource> page_script_hashes(const EmbeddedPageTable& table,
                                           std::string_view page_key);

}  // namespace rv::context
