#pragma once

#include <optional>
#include <string>

namespace rv::host {

// The line for standard error when no sound server can be found, from the values of
// PULSE_SERVER and XDG_RUNTIME_DIR (null when unset); none when one is there or named.
std::optional<std::string> missing_sound_server_notice(const char* pulse_server,
                                                       const char* runtime_dir);

// Writes that line when it applies to this process's environment.
void report_missing_sound_server();

}  // namespace rv::host
