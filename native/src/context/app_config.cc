#include "context/app_config.h"

#include <charconv>

#include "build_config.h"

namespace rv::context {
namespace {

std::optional<uint64_t> parse_number(std::string_view text) {
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool valid_identifiers(std::string_view text) {
  if (text.empty()) return false;
  size_t start = 0;
  while (start <= text.size()) {
    size_t dot = text.find('.', start);
    std::string_view part =
        text.substr(start, dot == std::string_view::npos ? text.size() - start : dot - start);
    if (part.empty()) return false;
    for (char c : part) {
      bool ok =
          (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
      if (!ok) return false;
    }
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return true;
}

}  // namespace

Result<SemanticVersion> parse_semantic_version(std::string_view text) {
  SemanticVersion v;
  if (size_t plus = text.find('+'); plus != std::string_view::npos) {
    v.build = std::string(text.substr(plus + 1));
    if (!valid_identifiers(v.build)) return Error{"invalid build metadata in version"};
    text = text.substr(0, plus);
  }
  if (size_t dash = text.find('-'); dash != std::string_view::npos) {
    v.pre_release = std::string(text.substr(dash + 1));
    if (!valid_identifiers(v.pre_release)) return Error{"invalid pre-release in version"};
    text = text.substr(0, dash);
  }
  uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    size_t dot = text.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return Error{"version needs three numbers"};
    auto number = parse_number(text.substr(0, dot));
    if (!number) return Error{"invalid number in version"};
    *parts[i] = *number;
    text = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
  }
  return v;
}

AppConfiguration app_configuration() {
  AppConfiguration config;
  config.product_name = "Radio Velkaroth Tray";
  config.version = "2.0.0";
  config.identifier = std::string(build::kAppIdentifier);
  config.page_directory = "../src";
  config.security.content_security_policy = std::string(kContentSecurityPolicy);
  config.icon_files = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                       "icons/icon.icns", "icons/icon.ico"};
  return config;
}

PackageInformation package_information() {
  PackageInformation info;
  info.name = "Radio Velkaroth Tray";
  info.version = parse_semantic_version("2.0.0").value();
  info.description = "Tray player for Radio Velkaroth";
  info.package_name = "radio-velkaroth-tray";
  return info;
}

}  // namespace rv::context
