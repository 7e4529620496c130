#include "core/recovery.h"

#include <gtest/gtest.h>

#include <array>

#include "fake_platform.h"

namespace rv {
namespace {

using fake::Harness;

std::vector<std::string> toggles_sent(const Harness& h) {
  std::vector<std::string> out;
  for (const auto& e : h.platform.emitted())
    if (e.event == "player:toggle") out.push_back(e.target);
  return out;
}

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
