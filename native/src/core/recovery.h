#pragma once

#include <string>

#include "core/platform.h"

namespace rv {

// The event through which the popup page's player is started and stopped; once the page listens
// to it, the page can play.
inline constexpr char PLAYER_TOGGLE_EVENT[] = "player:toggle";
// The event that makes the popup page's metadata loop poll at once.
inline constexpr char METADATA_REFRESH_EVENT[] = "metadata:refresh";

// The pages' web process ended and their pages are loading again. Nothing plays any more, so the
// tray says so at once; a stream that was playing is started again when the popup page is back.
// Every window's view reports the same end: calls after the first change nothing.
void on_web_process_ended(App app);

// Keeps an event for the popup page that the page does not listen to yet, so that a choice made
// while the page is loading is not lost; true when it was kept. One of each is kept: the page
// starts stopped, so every toggle chosen before it listens asks for the same thing, to play.
// Events other than the toggle and the refresh are not kept. Runs on the main thread.
bool keep_until_listening(App app, const std::string& event);

// A page started listening to an event. The popup page's player listens to its toggle once it
// can play: that is when a kept toggle (a stream stopped by the web process's end, or a play
// chosen before the page was up) is delivered; likewise a kept refresh for its metadata loop.
void on_page_listening(App app, const std::string& label, const std::string& event);

}  // namespace rv
