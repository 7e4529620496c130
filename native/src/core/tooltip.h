#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/platform.h"

namespace rv {

inline constexpr std::size_t TOOLTIP_MAX_CHARS = 120;

// The first max_chars Unicode scalar values of UTF-8 text (a shorter text stays whole).
std::string cut_scalar_values(std::string_view text, std::size_t max_chars);

// Station, song line with bitrate suffix, status word; cut to TOOLTIP_MAX_CHARS.
std::string tray_tooltip_text(const nlohmann::json& metadata, bool is_playing);

void update_tray_tooltip(App app);
// Safe from any thread: no state lock is held while the platform is called.
void refresh_menu_labels(App app);

}  // namespace rv
