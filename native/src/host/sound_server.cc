#include "host/sound_server.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace rv::host {

std::optional<std::string> missing_sound_server_notice(const char* pulse_server,
                                                       const char* runtime_dir) {
  // A named server may live anywhere (another user, a network address): trust the name.
  if (pulse_server != nullptr && *pulse_server != '\0') return std::nullopt;
  if (runtime_dir != nullptr && *runtime_dir != '\0') {
    const std::filesystem::path dir(runtime_dir);
    std::error_code ignored;
    for (const char* socket : {"pulse/native", "pipewire-0"}) {
      if (std::filesystem::is_socket(dir / socket, ignored)) return std::nullopt;
    }
  }
  return "radio-velkaroth-tray: no sound server is running (no PulseAudio or PipeWire socket in "
         "$XDG_RUNTIME_DIR): the player goes to the ALSA device directly and stays silent "
         "without one";
}

void report_missing_sound_server() {
  if (auto notice = missing_sound_server_notice(std::getenv("PULSE_SERVER"),
                                                std::getenv("XDG_RUNTIME_DIR"))) {
    std::fprintf(stderr, "%s\n", notice->c_str());
  }
}

}  // namespace rv::host
