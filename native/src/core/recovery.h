#pragma once

#include <string>

#include "core/platform.h"

namespace rv {

// The event through which the popup page's player is started and stopped; once the page listens
// to it, the page can play.
inline constexpr char PLAYER_TOGGLE_EVENT[] = "player:toggle";

// The pages' web process ended and their pages are loading again. Nothing plays any more, so the
// tray says so at once; a stream that was playing is started again when the popup page is back.
// Every window's view reports the same end: calls after the first change nothing.
void on_web_process_ended(App app);

// A page started listening to an event. The popup page's player listens to its toggle once it
// can play: that is when a stream stopped by the web process's end starts again.
void on_page_listening(App app, const std::string& label, const std::string& event);

}  // namespace rv
