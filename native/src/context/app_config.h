#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace rv::context {

struct SemanticVersion {
  uint64_t major = 0;
  uint64_t minor = 0;
  uint64_t patch = 0;
  std::string pre_release;  // empty when absent
  std::string build;        // empty when absent
  bool operator==(const SemanticVersion&) const = default;
};

// "MAJOR.MINOR.PATCH", then an optional "-" with pre-release identifiers, then an optional "+"
// with build identifiers.
Result<SemanticVersion> parse_semantic_version(std::string_view text);

struct SecuritySettings {
  std::string content_security_policy;
  bool freeze_prototype = false;
  bool amend_policy = true;
  bool local_file_protocol = false;
  bool isolation_frame = false;
  std::optional<std::string> development_policy;
};

struct AppConfiguration {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string page_directory;
  bool page_api_in_every_page = true;
  SecuritySettings security;
  std::vector<std::string> icon_files;
};

struct PackageInformation {
  std::string name;
  SemanticVersion version;
  std::string authors;
  std::string description;
  std::string package_name;
};

AppConfiguration app_configuration();
PackageInformation package_information();

// The pages connect nowhere by themselves: every request goes through the fetch commands and their
// scope. connect-src names no http address, since the engine resolves any "*.localhost" name to
// this machine's loopback, where a page could then post to whatever listens on its port.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; img-src 'self' https: data:; media-src https:; script-src 'self'; "
    "style-src 'self'; connect-src ipc:";

}  // namespace rv::context
