#include "core/tooltip.h"

#include <gtest/gtest.h>

#include <array>

#include "fake_platform.h"

namespace rv {
namespace {

using fake::Harness;
using nlohmann::json;

std::size_t scalar_count(const std::string& text) {
  std::size_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

std::string repeat(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(Tooltip, TextTable) {
  struct Case {
    const char* name;
    json metadata;
    bool playing;
    std::string expected;
  };
  const std::array<Case, 11> cases{{
      {"start state", nullptr, false, "Radio Velkaroth\nRadio Velkaroth\nStop"},
      {"text bitrate",
       {{"displayLine", "A - B"}, {"bitrate", "128"}},
       true,
       "Radio Velkaroth\nA - B \u2022 128 kbps\nGra"},
      {"number bitrate",
       {{"displayLine", "A - B"}, {"bitrate", 128}},
       false,
       "Radio Velkaroth\nA - B\nStop"},
      {"empty bitrate",
       {{"displayLine", "A - B"}, {"bitrate", ""}},
       false,
       "Radio Velkaroth\nA - B\nStop"},
      {"single space bitrate",
       {{"displayLine", "A - B"}, {"bitrate", " "}},
       false,
       "Radio Velkaroth\nA - B \u2022   kbps\nStop"},
      {"null bitrate", {{"raw", "Raw"}, {"bitrate", nullptr}}, false, "Radio Velkaroth\nRaw\nStop"},
      {"empty lines",
       {{"displayLine", ""}, {"raw", ""}},
       true,
       "Radio Velkaroth\nRadio Velkaroth\nGra"},
      {"bitrate without a line",
       {{"bitrate", "64"}},
       false,
       "Radio Velkaroth\nRadio Velkaroth \u2022 64 kbps\nStop"},
      {"a text", "Artist - Title", false, "Radio Velkaroth\nRadio Velkaroth\nStop"},
      {"a number", 7, false, "Radio Velkaroth\nRadio Velkaroth\nStop"},
      {"an array", json::array({{{"bitrate", "128"}}}), false,
       "Radio Velkaroth\nRadio Velkaroth\nStop"},
  }};
  for (const Case& c : cases) {
    EXPECT_EQ(tray_tooltip_text(c.metadata, c.playing), c.expected) << c.name;
  }
}

TEST(Tooltip, CutsAfter120ScalarValues) {
  // "Radio Velkaroth\n" is 16 values; the line supplies the rest.
  struct Case {
    const char* name;
    std::string line;
    std::string expected_line_part;
  };
  const std::array<Case, 4> cases{{
      {"Polish letters", repeat("ż", 130), repeat("ż", 104)},
      {"outside the basic plane", repeat("\U0001D11E", 110), repeat("\U0001D11E", 104)},
      {"mixed", repeat("ą\U0001F3B5", 60), repeat("ą\U0001F3B5", 52)},
      {"status line goes first", repeat("x", 100), repeat("x", 100) + "\nSto"},
  }};
  for (const Case& c : cases) {
    const std::string text = tray_tooltip_text(json{{"displayLine", c.line}}, false);
    EXPECT_EQ(scalar_count(text), 120u) << c.name;
    EXPECT_EQ(text, "Radio Velkaroth\n" + c.expected_line_part) << c.name;
  }
  // Exactly 120 stays whole: 16 + 99 + "\nStop" (5).
  const std::string whole = tray_tooltip_text(json{{"displayLine", repeat("ł", 99)}}, false);
  EXPECT_EQ(whole, "Radio Velkaroth\n" + repeat("ł", 99) + "\nStop");
}

TEST(Tooltip, CutScalarValues) {
  const std::array<std::tuple<std::string, std::size_t, std::string>, 6> cases{{
      {"abc", 2, "ab"},
      {"żółw", 2, "żó"},
      {"a\U0001D11Eb", 2, "a\U0001D11E"},
      {"", 5, ""},
      {"abc", 3, "abc"},
      {"abc", 0, ""},
  }};
  for (const auto& [text, max, expected] : cases) {
    EXPECT_EQ(cut_scalar_values(text, max), expected) << text << " " << max;
  }
}

TEST(Tooltip, UpdateSetsTheTrayTooltipFromTheState) {
  Harness h;
  fake::standard_desktop(h);
  h.state.last_metadata.set(json{{"raw", "Artist - Song"}, {"bitrate", "192"}});
  h.state.is_playing = true;
  update_tray_tooltip(h.app);
  EXPECT_EQ(h.platform.tooltip(), "Radio Velkaroth\nArtist - Song \u2022 192 kbps\nGra");

  Harness no_tray;
  update_tray_tooltip(no_tray.app);
  EXPECT_EQ(no_tray.platform.count("tray_set_tooltip"), 0u);
}

TEST(MenuLabels, Table) {
  struct Case {
    const char* name;
    bool visible;
    bool playing;
    bool main_missing;
    bool query_fails;
    const char* window_text;
    const char* play_text;
  };
  const std::array<Case, 6> cases{{
      {"start", false, false, false, false, "Pokaż okno", "Odtwórz"},
      {"shown and playing", true, true, false, false, "Ukryj okno", "Zatrzymaj"},
      {"hidden, playing", false, true, false, false, "Pokaż okno", "Zatrzymaj"},
      {"shown, stopped", true, false, false, false, "Ukryj okno", "Odtwórz"},
      {"popup closed", true, true, true, false, "Pokaż okno", "Zatrzymaj"},
      {"visibility unknown", true, false, false, true, "Pokaż okno", "Odtwórz"},
  }};
  for (const Case& c : cases) {
    Harness h;
    fake::standard_desktop(h);
    h.platform.set_visible("main", c.visible);
    h.state.is_playing = c.playing;
    if (c.main_missing) h.platform.remove_window("main");
    if (c.query_fails) h.platform.fail("window_is_visible");
    refresh_menu_labels(h.app);
    EXPECT_EQ(h.platform.item("toggle_window")->text(), c.window_text) << c.name;
    EXPECT_EQ(h.platform.item("toggle_play")->text(), c.play_text) << c.name;
    EXPECT_EQ(h.platform.count("menu_item_set_text"), 2u) << c.name;  // also when unchanged
  }
}

TEST(MenuLabels, NothingBeforeSetUpAndFailuresIgnored) {
  Harness before;
  before.platform.add_window("main", true);
  refresh_menu_labels(before.app);
  EXPECT_EQ(before.platform.count("menu_item_set_text"), 0u);

  Harness h;
  fake::standard_desktop(h);
  h.state.is_playing = true;
  h.platform.fail("menu_item_set_text:toggle_window");
  refresh_menu_labels(h.app);
  EXPECT_EQ(h.platform.item("toggle_play")->text(), "Zatrzymaj");
}

}  // namespace
}  // namespace rv
