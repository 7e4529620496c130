/*
 * Checks how the tray side reacts when a web view's process ends, and how choices reach the popup
 * page once it listens again. An ended process clears is_playing and updates the tooltip and menu
 * at once, but sends nothing. Toggles and refreshes chosen while the page is not listening are
 * kept and sent to main when on_page_listening reports that page listening to that event, then
 * dropped. A toggle is also kept to restart the stream if it was playing when the process ended.
 */
#include "core/recovery.h"

#include <gtest/gtest.h>

#include <array>

#include "core/tray_events.h"
#include "fake_platform.h"

namespace rv {
namespace {

using fake::Harness;

// Collects the targets of every emitted event with the given name, in emission order.
std::vector<std::string> sent(const Harness& h, const std::string& event) {
  std::vector<std::string> out;
  for (const auto& e : h.platform.emitted())
    if (e.event == event) out.push_back(e.target);
  return out;
}

std::vector<std::string> toggles_sent(const Harness& h) {
  std::vector<std::string> out;
  for (const auto& e : h.platform.emitted())
    if (e.event == "player:toggle") out.push_back(e.target);
  return out;
}

// Repeated reports of the end, one per view, still leave one stopped state.
TEST(Recovery, AnEndedWebProcessStopsThePlayingStateAtOnce) {
  Harness h;
  fake::standard_desktop(h);
  h.state.is_playing = true;
  // Every view reports the same end.
  for (int view = 0; view < 3; ++view) on_web_process_ended(h.app);
  EXPECT_FALSE(h.state.is_playing.load());
  EXPECT_EQ(h.platform.tooltip(), "Radio Velkaroth\nRadio Velkaroth\nStop");
  EXPECT_EQ(h.platform.item("toggle_play")->text(), "Odtwórz");
  EXPECT_TRUE(toggles_sent(h).empty()) << "nothing listens before the page is back";
}

// A restart toggle goes only to the popup page (main), and only when it listens to player:toggle.
// A second listener of that event gets nothing more, and a page that was stopped before gets no
// toggle.
TEST(Recovery, ThePopupPageBackStartsTheStreamOnceWhenItPlayedBefore) {
  struct Case {
    const char* name;
    bool was_playing;
    const char* label;
    const char* event;
    int listens;
    size_t toggles;
  };
  const std::array<Case, 5> cases{{
      {"played: the popup's player listens", true, "main", "player:toggle", 1, 1},
      {"stopped before", false, "main", "player:toggle", 1, 0},
      {"another event of the popup", true, "main", "metadata:update", 1, 0},
      {"another page's listener", true, "notification", "player:toggle", 1, 0},
      {"a second listener of the toggle", true, "main", "player:toggle", 2, 1},
  }};
  for (const Case& c : cases) {
    Harness h;
    fake::standard_desktop(h);
    h.state.is_playing = c.was_playing;
    on_web_process_ended(h.app);
    for (int i = 0; i < c.listens; ++i) on_page_listening(h.app, c.label, c.event);
    EXPECT_EQ(toggles_sent(h).size(), c.toggles) << c.name;
    for (const auto& target : toggles_sent(h)) EXPECT_EQ(target, "main") << c.name;
  }
}

// What the user chooses while the popup page is still loading (at a start on a loaded machine, or
// while its web process starts again) reaches the page once it listens.
enum class Choice { Menu, DoubleClick, Refresh, WebProcessEndedPlaying, WebProcessEndedStopped };

// Replays one user choice or one process end through the same entry points the tray uses; the
// process-end choices set is_playing first, because the end reads it.
void choose(Harness& h, Choice choice) {
  switch (choice) {
    case Choice::Menu:
      return handle_menu_event(h.app, MenuEvent{"toggle_play"});
    case Choice::DoubleClick: {
      TrayEvent event;
      event.kind = TrayEvent::Kind::DoubleClick;
      return handle_tray_event(h.app, event);
    }
    case Choice::Refresh:
      return handle_menu_event(h.app, MenuEvent{"refresh"});
    case Choice::WebProcessEndedPlaying:
      h.state.is_playing = true;
      return on_web_process_ended(h.app);
    case Choice::WebProcessEndedStopped:
      h.state.is_playing = false;
      return on_web_process_ended(h.app);
  }
}

// Marks the event as listened to on the fake before reporting it, so anything sent in reaction
// reaches a page the fake counts as listening.
void page_starts_listening(Harness& h, const std::string& event) {
  h.platform.set_listening("main", event, true);
  on_page_listening(h.app, "main", event);
}

// Two plays collapse to one toggle and two refreshes to one, so what is kept is a flag, not a
// count. In these rows every kept toggle also brings one refresh, and a stopped process end with
// no choice keeps neither.
TEST(Recovery, ChoicesBeforeThePopupPageListensReachItOnceItListens) {
  using C = Choice;
  struct Case {
    const char* name;
    std::vector<Choice> choices;
    size_t toggles;
    size_t refreshes;
  };
  const std::array<Case, 9> cases{{
      {"play in the menu", {C::Menu}, 1, 1},
      {"a double click", {C::DoubleClick}, 1, 1},
      {"play twice: the page starts stopped, so both ask to play", {C::Menu, C::Menu}, 1, 1},
      {"a double click and the menu", {C::DoubleClick, C::Menu}, 1, 1},
      {"refresh in the menu", {C::Refresh}, 0, 1},
      {"refresh twice", {C::Refresh, C::Refresh}, 0, 1},
      {"playing when the web process ended, then play", {C::WebProcessEndedPlaying, C::Menu}, 1, 1},
      {"stopped when the web process ended, then play", {C::WebProcessEndedStopped, C::Menu}, 1, 1},
      {"stopped when the web process ended, nothing chosen", {C::WebProcessEndedStopped}, 0, 0},
  }};
  for (const Case& c : cases) {
    Harness h;
    fake::standard_desktop(h);
    for (const char* event : {"player:toggle", "metadata:refresh"})
      h.platform.set_listening("main", event, false);
    for (Choice choice : c.choices) choose(h, choice);
    EXPECT_TRUE(sent(h, "player:toggle").empty()) << c.name << ": nothing is sent to nobody";
    EXPECT_TRUE(sent(h, "metadata:refresh").empty()) << c.name;

    // Another page, or another event of the popup page, takes nothing kept for the popup's.
    on_page_listening(h.app, "notification", "player:toggle");
    page_starts_listening(h, "metadata:update");
    page_starts_listening(h, "metadata:refresh");
    page_starts_listening(h, "player:toggle");
    EXPECT_EQ(sent(h, "player:toggle"), std::vector<std::string>(c.toggles, "main")) << c.name;
    EXPECT_EQ(sent(h, "metadata:refresh"), std::vector<std::string>(c.refreshes, "main")) << c.name;

    // Delivered once: a second listener of the page finds nothing kept any more.
    on_page_listening(h.app, "main", "player:toggle");
    on_page_listening(h.app, "main", "metadata:refresh");
    EXPECT_EQ(sent(h, "player:toggle").size(), c.toggles) << c.name;
    EXPECT_EQ(sent(h, "metadata:refresh").size(), c.refreshes) << c.name;
  }
}

// When the page already listens, the toggle goes out at once and nothing is kept, so a later
// listener triggers no repeat.
TEST(Recovery, AToggleThePageHearsIsSentAtOnceAndNotAgainLater) {
  for (Choice choice : {Choice::Menu, Choice::DoubleClick}) {
    Harness h;
    fake::standard_desktop(h);
    choose(h, choice);
    EXPECT_EQ(toggles_sent(h), std::vector<std::string>{"main"});
    on_page_listening(h.app, "main", "player:toggle");
    EXPECT_EQ(toggles_sent(h).size(), 1u) << "a listener added later gets no second toggle";
  }
}

// on_page_listening acts only on something kept; with no ended process and no choice it sends
// nothing and leaves is_playing unchanged.
TEST(Recovery, ListenersWithoutAnEndedProcessStartNothing) {
  Harness h;
  fake::standard_desktop(h);
  h.state.is_playing = true;
  on_page_listening(h.app, "main", "player:toggle");
  EXPECT_TRUE(toggles_sent(h).empty());
  EXPECT_TRUE(h.state.is_playing.load());
}

}  // namespace
}  // namespace rv
