#pragma once

#include <chrono>
#include <string>

#include "core/platform.h"
#include "core/result.h"

namespace rv {

inline constexpr char MAIN_LABEL[] = "main";
inline constexpr double POPUP_WIDTH = 340.0;
inline constexpr double POPUP_HEIGHT = 410.0;
inline constexpr double POPUP_MARGIN = 12.0;
inline constexpr std::chrono::nanoseconds AUTO_HIDE_DELAY{80'000'000};
inline constexpr std::chrono::nanoseconds REOPEN_GUARD{400'000'000};

// Hides hover card and toast, places, shows and focuses the popup, asks its page for fresh
// metadata and refreshes the menu labels. Without a popup only the hides and labels happen.
void show_popup_window(App app);
void hide_main_window(App app);
// False for a missing popup or a failed query.
bool is_main_visible(App app);
// Hides a shown popup; shows a hidden one unless an auto-hide happened under REOPEN_GUARD ago.
void toggle_popup(App app);
// Sends the event with a null payload to the popup page; a toggle or refresh that the page
// cannot hear yet waits for it (keep_until_listening).
Status emit_to_main(App app, const std::string& event);
// The popup's window listener: a focus loss starts one auto-hide thread.
void on_main_window_event(App app, const WindowEvent& event);
// Body of the auto-hide thread.
void hide_main_if_unfocused(App app);

}  // namespace rv
