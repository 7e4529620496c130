#include "context/embedded_pages.h"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>

namespace rv::context {
namespace {

// Streams in 4 KiB steps so a request never needs more than its own small buffer.
std::optional<std::vector<uint8_t>> decompress(std::span<const uint8_t> compressed) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!state) return std::nullopt;
  std::vector<uint8_t> plain;
  uint8_t buffer[4096];
  const uint8_t* next_in = compressed.data();
  size_t avail_in = compressed.size();
  for (;;) {
    size_t step_in = std::min<size_t>(avail_in, 4096);
    size_t rest_in = avail_in - step_in;
    uint8_t* next_out = buffer;
    size_t avail_out = sizeof buffer;
    BrotliDecoderResult r = BrotliDecoderDecompressStream(state.get(), &step_in, &next_in,
                                                          &avail_out, &next_out, nullptr);
    avail_in = step_in + rest_in;
    plain.insert(plain.end(), buffer, next_out);
    if (r == BROTLI_DECODER_RESULT_SUCCESS)
      return avail_in == 0 ? std::optional(plain) : std::nullopt;
    if (r == BROTLI_DECODER_RESULT_ERROR) return std::nullopt;
    if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT && avail_in == 0) return std::nullopt;
  }
}

const EmbeddedFile* find(const EmbeddedPageTable& table, std::string_view key) {
  auto it = std::lower_bound(table.files.begin(), table.files.end(), key,
                             [](const EmbeddedFile& f, std::string_view k) { return f.key < k; });
  if (it == table.files.end() || it->key != key) return nullptr;
  return &*it;
}

}  // namespace

std::optional<std::vector<uint8_t>> asset_lookup(const EmbeddedPageTable& table,
                                                 std::string_view key) {
  const EmbeddedFile* file = find(table, key);
  if (!file) return std::nullopt;
  return decompress(file->compressed);
}

std::vector<std::pair<std::string, std::vector<uint8_t>>> asset_list(
    const EmbeddedPageTable& table) {
  std::vector<std::pair<std::string, std::vector<uint8_t>>> all;
  for (const auto& file : table.files) {
    if (auto plain = decompress(file.compressed))
      all.emplace_back(std::string(file.key), std::move(*plain));
  }
  return all;
}

std::vector<HashSource> page_script_hashes(const EmbeddedPageTable& table,
                                           std::string_view page_key) {
  std::vector<HashSource> sources(table.script_hashes.begin(), table.script_hashes.end());
  for (const auto& page : table.page_hashes) {
    if (page.page == page_key)
      sources.insert(sources.end(), page.sources.begin(), page.sources.end());
  }
  return sources;
}

}  // namespace rv::context
