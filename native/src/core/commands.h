#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/command.h"
#include "core/platform.h"

namespace rv {

// The station's display name: the page configuration's appName, the windows' title and the
// tooltip's first line.
inline constexpr std::string_view STATION_NAME = "Radio Velkaroth";
inline constexpr std::string_view FALLBACK_COVER = "./assets/radio-velkaroth-logo.png";
inline constexpr std::string_view PAGE_PLATFORM = "win32";

// The first of displayLine and raw that is a non-empty JSON string, unchanged; else empty.
std::string metadata_display_line(const nlohmann::json& value);

// "https://<stream host>:<port>/stream".
std::string stream_url();

// The answer of get_config.
nlohmann::json page_config();

// Takes the seven page commands (names compared byte for byte) and answers each exactly once,
// bad arguments included. Any other name is not taken: false, and the request stays unanswered.
bool command_dispatcher(App app, CommandRequest& request);

}  // namespace rv
