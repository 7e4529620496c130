#pragma once

#include <chrono>
#include <cstdint>

#include "core/platform.h"

namespace rv {

inline constexpr char NOTIFICATION_LABEL[] = "notification";
inline constexpr char HOVER_LABEL[] = "hover";
inline constexpr double TOAST_WIDTH = 310.0;
inline constexpr double TOAST_HEIGHT = 86.0;
inline constexpr double TOAST_MARGIN = 8.0;
inline constexpr std::chrono::nanoseconds TOAST_DURATION{4'500'000'000};
inline constexpr std::chrono::nanoseconds HOVER_HIDE_DELAY{140'000'000};

// Each hide advances its counter first, so every pending delayed hide becomes void.
void hide_notification_window(App app);
void hide_hover_window(App app);
// Thread bodies: sleep, then hide only when the counter still holds the captured value.
void hide_notification_later(App app, uint64_t captured);
void hide_hover_later(App app, uint64_t captured);
// Advance the counter and start the delayed hide's thread with the new value.
void start_notification_hide(App app);
void start_hover_hide(App app);

}  // namespace rv
