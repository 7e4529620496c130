#include "context/page_serving.h"

#include "context/url_pattern.h"

#include <array>
#include <sstream>
#include <utility>

namespace rv::context {
namespace {

std::string normalise_path(std::string_view request_path) {
  std::string_view path = request_path.substr(0, request_path.find_first_of("?#"));
  if (path.ends_with('/')) path.remove_suffix(1);
  std::string decoded = percent_decode(path);
  if (decoded.starts_with('/')) decoded.erase(0, 1);
  return decoded.empty() ? "index.html" : decoded;
}

std::vector<std::pair<std::string, std::vector<std::string>>> split_directives(
    std::string_view policy) {
  std::vector<std::pair<std::string, std::vector<std::string>>> directives;
  std::stringstream stream{std::string(policy)};
  std::string part;
  while (std::getline(stream, part, ';')) {
    std::stringstream words(part);
    std::string name, source;
    if (!(words >> name)) continue;
    std::vector<std::string> sources;
    while (words >> source) sources.push_back(source);
    directives.emplace_back(name, sources);
  }
  return directives;
}

}  // namespace

std::string content_type_for(std::string_view key) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kTypes{{
      {".html", "text/html"},
      {".css", "text/css"},
      {".js", "text/javascript"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".json", "application/json"},
      {".ico", "image/x-icon"},
  }};
  for (const auto& [ext, type] : kTypes) {
    if (key.ends_with(ext)) return std::string(type);
  }
  return "application/octet-stream";
}

std::string amend_policy(std::string_view base_policy, const std::vector<HashSource>& sources) {
  auto directives = split_directives(base_policy);
  std::vector<std::string> scripts, styles;
  for (const auto& s : sources)
    (s.kind == HashSource::Kind::Script ? scripts : styles).emplace_back(s.text);
  auto extend = [&](const std::string& name, const std::vector<std::string>& extra) {
    if (extra.empty()) return;
    for (auto& [directive, list] : directives) {
      if (directive != name) continue;
      bool has_self = false;
      for (const auto& s : list) has_self = has_self || s == "'self'";
      if (!has_self) list.insert(list.begin(), "'self'");
      list.insert(list.end(), extra.begin(), extra.end());
      return;
    }
    std::vector<std::string> list{"'self'"};
    list.insert(list.end(), extra.begin(), extra.end());
    directives.emplace_back(name, list);
  };
  extend("script-src", scripts);
  extend("style-src", styles);
  std::string out;
  for (const auto& [name, list] : directives) {
    if (!out.empty()) out += "; ";
    out += name;
    for (const auto& s : list) out += " " + s;
  }
  return out;
}

std::optional<ServedPage> serve_page_request(const EmbeddedPageTable& table,
                                             std::string_view base_policy,
                                             std::string_view request_path) {
  const std::string path = normalise_path(request_path);
  const std::array<std::string, 4> candidates{"/" + path, "/" + path + ".html",
                                              "/" + path + "/index.html", "/index.html"};
  for (const auto& key : candidates) {
    auto body = asset_lookup(table, key);
    if (!body) continue;
    ServedPage page{key, content_type_for(key), std::move(*body), std::nullopt};
    if (key.ends_with(".html"))
      page.content_security_policy = amend_policy(base_policy, page_script_hashes(table, key));
    return page;
  }
  return std::nullopt;
}

}  // namespace rv::context
