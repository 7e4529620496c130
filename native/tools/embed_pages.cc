// Build-time generator: turns the page folder into a C++ table of brotli-compressed files with
// the script hash sources the page policy needs, or embeds one file's bytes behind an accessor.
#include <brotli/encode.h>
#include <glib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string compress(const std::string& plain) {
  size_t size = BrotliEncoderMaxCompressedSize(plain.size());
  std::string out(size, '\0');
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                             plain.size(), reinterpret_cast<const uint8_t*>(plain.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    throw std::runtime_error("brotli compression failed");
  }
  out.resize(size);
  return out;
}

std::string hash_source(const std::string& bytes) {
  GChecksum* sum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(sum, reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  guint8 digest[32];
  gsize len = sizeof digest;
  g_checksum_get_digest(sum, digest, &len);
  g_checksum_free(sum);
  gchar* b64 = g_base64_encode(digest, len);
  std::string text = std::string("'sha256-") + b64 + "'";
  g_free(b64);
  return text;
}

// Bodies of <script> elements without a src attribute: what a page would run inline.
std::vector<std::string> inline_scripts(const std::string& html) {
  std::vector<std::string> bodies;
  size_t pos = 0;
  while ((pos = html.find("<script", pos)) != std::string::npos) {
    size_t tag_end = html.find('>', pos);
    if (tag_end == std::string::npos) break;
    std::string tag = html.substr(pos, tag_end - pos);
    size_t close = html.find("</script>", tag_end);
    if (close == std::string::npos) break;
    if (tag.find(" src=") == std::string::npos)
      bodies.push_back(html.substr(tag_end + 1, close - tag_end - 1));
    pos = close;
  }
  return bodies;
}

void write_bytes(std::ostream& out, const std::string& name, const std::string& bytes) {
  out << "alignas(16) const uint8_t " << name << "[] = {";
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i % 24 == 0) out << "\n";
    out << static_cast<unsigned>(static_cast<unsigned char>(bytes[i])) << ',';
  }
  if (bytes.empty()) out << "0";
  out << "};\n";
}

std::string quoted(const std::string& text) {
  std::string q = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') q.push_back('\\');
    q.push_back(c);
  }
  return q + "\"";
}

void write_if_changed(const fs::path& path, const std::string& text) {
  std::ifstream old(path, std::ios::binary);
  if (old) {
    std::string current{std::istreambuf_iterator<char>(old), std::istreambuf_iterator<char>()};
    if (current == text) return;
  }
  std::ofstream(path, std::ios::binary) << text;
}

int embed_folder(const fs::path& root, const fs::path& output) {
  std::vector<std::pair<std::string, fs::path>> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    files.emplace_back("/" + fs::relative(entry.path(), root).generic_string(), entry.path());
  }
  std::sort(files.begin(), files.end());

  std::ostringstream out;
  out << "// Generated from the page folder when the program is built. Do not edit.\n"
      << "#include \"context/embedded_pages.h\"\n\nnamespace rv::context {\nnamespace {\n\n";
  std::vector<std::string> script_hashes;
  std::vector<std::pair<std::string, std::vector<std::string>>> page_hashes;
  for (size_t i = 0; i < files.size(); ++i) {
    std::string plain = read_file(files[i].second);
    write_bytes(out, "kFile" + std::to_string(i), compress(plain));
    const std::string& key = files[i].first;
    if (key.ends_with(".js")) script_hashes.push_back(hash_source(plain));
    if (key.ends_with(".html")) {
      std::vector<std::string> sources;
      for (const auto& body : inline_scripts(plain)) sources.push_back(hash_source(body));
      page_hashes.emplace_back(key, sources);
    }
  }
  out << "\nconst EmbeddedFile kFiles[] = {\n";
  for (size_t i = 0; i < files.size(); ++i)
    out << "  {" << quoted(files[i].first) << ", kFile" << i << "},\n";
  if (files.empty()) out << "  {\"\", {}},\n";
  out << "};\n\nconst HashSource kScriptHashes[] = {\n";
  for (const auto& h : script_hashes) out << "  {HashSource::Kind::Script, " << quoted(h) << "},\n";
  if (script_hashes.empty()) out << "  {HashSource::Kind::Script, \"\"},\n";
  out << "};\n";
  for (size_t i = 0; i < page_hashes.size(); ++i) {
    out << "const HashSource kPage" << i << "[] = {\n";
    for (const auto& h : page_hashes[i].second)
      out << "  {HashSource::Kind::Script, " << quoted(h) << "},\n";
    out << "  {HashSource::Kind::Script, \"\"}};\n";
  }
  out << "const PageHashes kPageHashes[] = {\n";
  for (size_t i = 0; i < page_hashes.size(); ++i)
    out << "  {" << quoted(page_hashes[i].first) << ", std::span<const HashSource>(kPage" << i
        << ", " << page_hashes[i].second.size() << ")},\n";
  if (page_hashes.empty()) out << "  {\"\", {}},\n";
  out << "};\n\n}  // namespace\n\n"
      << "const EmbeddedPageTable& embedded_page_table() {\n"
      << "  static const EmbeddedPageTable table{\n"
      << "      std::span<const EmbeddedFile>(kFiles, " << files.size() << "),\n"
      << "      std::span<const HashSource>(kScriptHashes, " << script_hashes.size() << "),\n"
      << "      std::span<const PageHashes>(kPageHashes, " << page_hashes.size() << ")};\n"
      << "  return table;\n}\n\n}  // namespace rv::context\n";
  write_if_changed(output, out.str());
  return 0;
}

int embed_bytes(const std::string& function, const fs::path& input, const fs::path& output) {
  std::ostringstream out;
  out << "// Generated when the program is built. Do not edit.\n"
      << "#include \"core/" << function << ".h\"\n\nnamespace rv {\nnamespace {\n";
  write_bytes(out, "kBytes", read_file(input));
  out << "}  // namespace\n\nstd::span<const uint8_t> " << function
      << "() { return kBytes; }\n\n}  // namespace rv\n";
  write_if_changed(output, out.str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (argc == 5 && std::string(argv[1]) == "--bytes")
      return embed_bytes(argv[2], argv[3], argv[4]);
    if (argc == 3) return embed_folder(argv[1], argv[2]);
  } catch (const std::exception& e) {
    std::cerr << "rv_embed_pages: " << e.what() << "\n";
    return 1;
  }
  std::cerr
      << "usage: rv_embed_pages <page folder> <out.cc> | --bytes <function> <file> <out.cc>\n";
  return 2;
}
