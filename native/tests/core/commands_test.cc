#include "core/commands.h"

#include <gtest/gtest.h>

#include <array>

#include "core/delayed_hides.h"
#include "fake_platform.h"

namespace rv {
namespace {

using fake::Harness;
using nlohmann::json;
using namespace std::chrono_literals;

struct Answer {
  bool taken = false;
  int answers = 0;
  bool ok = false;
  json value;
};

Answer dispatch(App app, const std::string& name, json args = json::object()) {
  Answer a;
  CommandRequest request{name, std::move(args), "main", Responder([&](bool ok, const json& v) {
                           ++a.answers;
                           a.ok = ok;
                           a.value = v;
                         })};
  a.taken = command_dispatcher(app, request);
  return a;
}

json record(const std::string& raw, json display = nullptr) {
  json r = {{"artist", "A"}, {"title", "T"}, {"raw", raw}, {"bitrate", "128"}};
  if (!display.is_null()) r["displayLine"] = display;
  return r;
}

class CommandsTest : public ::testing::Test {
 protected:
  void SetUp() override { fake::standard_desktop(h); }
  App app() { return h.app; }
  std::size_t toast_shows() { return h.platform.count("window_show", "notification"); }
  Harness h;
};

TEST_F(CommandsTest, TakesOnlyTheSevenExactNames) {
  const std::array<std::pair<const char*, bool>, 14> cases{{
      {"get_config", true},
      {"get_metadata", true},
      {"show_popup", true},
      {"open_site", true},
      {"Get_config", false},
      {"get_configs", false},
      {"get_confi", false},
      {"GET_METADATA", false},
      {"set_metadat", false},
      {"set_metadataa", false},
      {"show_popup ", false},
      {"showpopup", false},
      {"", false},
      {"open_Search", false},
  }};
  for (const auto& [name, taken] : cases) {
    Harness fresh;
    fake::standard_desktop(fresh);
    const Answer a = dispatch(fresh.app, name);
    EXPECT_EQ(a.taken, taken) << name;
    EXPECT_EQ(a.answers, taken ? 1 : 0) << name;
    if (!taken) {
      EXPECT_TRUE(fresh.platform.calls().empty()) << name;
    }
  }
}

TEST_F(CommandsTest, BadArgumentsAreRejectedAndChangeNothing) {
  ASSERT_TRUE(dispatch(app(), "set_metadata", {{"metadata", record("Old - Song")}}).ok);
  const json stored = h.state.last_metadata.get();
  const std::string tooltip = h.platform.tooltip();
  struct Case {
    const char* command;
    json args;
    const char* key;
    const char* problem;
  };
  const std::array<Case, 12> cases{{
      {"set_metadata", json::object(), "metadata", "missing"},
      {"set_metadata", {{"Metadata", record("New - Song")}}, "metadata", "missing"},
      {"set_metadata", json::array({record("New - Song")}), "metadata", "missing"},
      {"set_player_state", json::object(), "isPlaying", "missing"},
      {"set_player_state", {{"isPlaying", "true"}}, "isPlaying", "boolean"},
      {"set_player_state", {{"isPlaying", 1}}, "isPlaying", "boolean"},
      {"set_player_state", {{"isPlaying", 0}}, "isPlaying", "boolean"},
      {"set_player_state", {{"isPlaying", nullptr}}, "isPlaying", "boolean"},
      {"open_search", {{"query", "x"}}, "service", "missing"},
      {"open_search", {{"service", 5}, {"query", "x"}}, "service", "string"},
      {"open_search", {{"service", "youtube"}}, "query", "missing"},
      {"open_search", {{"service", "youtube"}, {"query", json::array({"x"})}}, "query", "string"},
  }};
  for (const Case& c : cases) {
    h.platform.clear_calls();
    h.state.is_playing = true;
    const Answer a = dispatch(app(), c.command, c.args);
    const std::string text = a.value.is_string() ? a.value.get<std::string>() : "";
    EXPECT_TRUE(a.taken && a.answers == 1 && !a.ok) << c.command << " " << c.args;
    EXPECT_NE(text.find(std::string("`") + c.command + "`"), std::string::npos) << text;
    EXPECT_NE(text.find(std::string("`") + c.key + "`"), std::string::npos) << text;
    EXPECT_NE(text.find(c.problem), std::string::npos) << text;
    EXPECT_TRUE(h.platform.calls().empty()) << c.command << " " << c.args;
    EXPECT_EQ(h.state.last_metadata.get(), stored);
    EXPECT_EQ(h.state.last_track_key.get(), "Old - Song");
    EXPECT_TRUE(h.state.is_playing);
    EXPECT_EQ(h.platform.tooltip(), tooltip);
  }
}

TEST_F(CommandsTest, UntitledValuesAreStoredAndSentUnchanged) {
  ASSERT_TRUE(dispatch(app(), "set_metadata", {{"metadata", record("Old - Song")}}).ok);
  const std::array<json, 6> values{nullptr,
                                   128,
                                   -1.5,
                                   "Artist - Title",
                                   json::array({1, 2}),
                                   json{{"raw", ""}, {"displayLine", "Shown"}}};
  for (const json& value : values) {
    h.platform.clear_calls();
    const Answer a = dispatch(app(), "set_metadata", {{"metadata", value}});
    EXPECT_TRUE(a.ok && a.value.is_null()) << value;
    ASSERT_EQ(h.platform.emitted().back().event, "metadata:update");
    EXPECT_EQ(h.platform.emitted().back().target, "*");
    EXPECT_EQ(h.platform.emitted().back().payload, value);
    EXPECT_EQ(dispatch(app(), "get_metadata").value, value);
    EXPECT_EQ(h.state.last_track_key.get(), "Old - Song") << value;
    EXPECT_EQ(h.platform.count("find_window", "notification"), 0u) << value;
  }
  EXPECT_EQ(toast_shows(), 0u);
}

TEST(DisplayLine, FirstNonEmptyStringOfDisplayLineThenRaw) {
  const std::array<std::pair<json, const char*>, 10> cases{{
      {{{"displayLine", "Shown"}, {"raw", "Raw"}}, "Shown"},
      {{{"displayLine", ""}, {"raw", "Raw"}}, "Raw"},
      {{{"displayLine", 12}, {"raw", "Raw"}}, "Raw"},
      {{{"displayLine", nullptr}, {"raw", "Raw"}}, "Raw"},
      {{{"displayLine", "   "}, {"raw", "Raw"}}, "   "},
      {{{"raw", " Raw "}}, " Raw "},
      {{{"displayLine", ""}, {"raw", ""}}, ""},
      {{{"displayLine", json::array({"x"})}, {"raw", 5}}, ""},
      {json("Artist - Title"), ""},
      {json(nullptr), ""},
  }};
  for (const auto& [value, line] : cases) EXPECT_EQ(metadata_display_line(value), line) << value;
}

TEST_F(CommandsTest, StoresTooltipThenEventThenToastInThatOrder) {
  ASSERT_TRUE(dispatch(app(), "set_metadata", {{"metadata", record("First - Song")}}).ok);
  h.platform.clear_calls();
  ASSERT_TRUE(dispatch(app(), "set_metadata", {{"metadata", record("Second - Song")}}).ok);
  EXPECT_EQ(h.platform.trace({"tray_set_tooltip", "emit_all", "window_set_position", "window_show",
                              "spawn_detached_thread"}),
            (std::vector<std::string>{"tray_set_tooltip(Radio Velkaroth\nSecond - Song • 128 "
                                      "kbps\nStop)",
                                      "emit_all(metadata:update)",
                                      "window_set_position(notification:1557,946)",
                                      "window_show(notification)", "spawn_detached_thread()"}));
  EXPECT_EQ(h.state.notification_generation.load(), 1u);
}

TEST_F(CommandsTest, ToastOnlyForANewLineWhileThePopupIsHidden) {
  // First titled record after start: stored, no toast.
  dispatch(app(), "set_metadata", {{"metadata", record("One")}});
  EXPECT_EQ(h.state.last_track_key.get(), "One");
  EXPECT_EQ(toast_shows(), 0u);
  EXPECT_EQ(h.platform.pending_threads(), 0u);
  // The same line again (a cover update): none.
  dispatch(app(), "set_metadata", {{"metadata", record("One")}});
  EXPECT_EQ(toast_shows(), 0u);
  // A new line while the popup is shown: none, but the line is stored.
  h.platform.set_visible("main", true);
  dispatch(app(), "set_metadata", {{"metadata", record("Two")}});
  EXPECT_EQ(h.state.last_track_key.get(), "Two");
  EXPECT_EQ(toast_shows(), 0u);
  // Hidden again, the same song brings no toast; a new one does.
  h.platform.set_visible("main", false);
  dispatch(app(), "set_metadata", {{"metadata", record("Two")}});
  EXPECT_EQ(toast_shows(), 0u);
  dispatch(app(), "set_metadata", {{"metadata", record("Three")}});
  EXPECT_EQ(toast_shows(), 1u);
}

TEST_F(CommandsTest, DisplayLineDecidesNotRaw) {
  dispatch(app(), "set_metadata", {{"metadata", record("raw one", "Shown")}});
  dispatch(app(), "set_metadata", {{"metadata", record("raw two", "Shown")}});
  EXPECT_EQ(h.state.last_track_key.get(), "Shown");
  EXPECT_EQ(toast_shows(), 0u);
}

TEST_F(CommandsTest, MissingToastWindowStartsNothing) {
  h.platform.remove_window("notification");
  dispatch(app(), "set_metadata", {{"metadata", record("One")}});
  const Answer a = dispatch(app(), "set_metadata", {{"metadata", record("Two")}});
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(h.state.last_track_key.get(), "Two");
  EXPECT_EQ(h.platform.count("spawn_detached_thread"), 0u);
  EXPECT_EQ(h.state.notification_generation.load(), 0u);
}

TEST_F(CommandsTest, FailuresOfEventAndShowStillAnswerNull) {
  h.platform.fail("emit_all");
  h.platform.fail("window_show");
  h.platform.fail("tray_set_tooltip");
  dispatch(app(), "set_metadata", {{"metadata", record("One")}});
  const Answer a = dispatch(app(), "set_metadata", {{"metadata", record("Two")}});
  EXPECT_TRUE(a.ok && a.value.is_null());
  EXPECT_EQ(h.platform.pending_threads(), 1u);
}

TEST_F(CommandsTest, TwoNewLinesTwoSecondsApartHideOnce) {
  dispatch(app(), "set_metadata", {{"metadata", record("One")}});
  dispatch(app(), "set_metadata", {{"metadata", record("Two")}});
  h.platform.advance(2s);
  dispatch(app(), "set_metadata", {{"metadata", record("Three")}});
  EXPECT_EQ(toast_shows(), 2u);
  h.platform.run_threads();
  const auto hides = h.platform.calls_named("window_hide", "notification");
  ASSERT_EQ(hides.size(), 1u);
  EXPECT_EQ(hides[0].at, fake::FakePlatform::start() + 2s + 4500ms);
  EXPECT_FALSE(h.platform.window("notification")->visible);
}

TEST_F(CommandsTest, GetMetadataBeforeAnySetAnswersNull) {
  const Answer a = dispatch(app(), "get_metadata");
  EXPECT_TRUE(a.ok);
  EXPECT_TRUE(a.value.is_null());
}

TEST_F(CommandsTest, GetConfigAnswersThePageConfiguration) {
  const Answer a = dispatch(app(), "get_config");
  EXPECT_EQ(a.value, (json{{"appName", "Radio Velkaroth"},
                           {"fallbackCover", "./assets/radio-velkaroth-logo.png"},
                           {"streamUrl", "https://stream.radiovelkaroth.pl:11608/stream"},
                           {"platform", "win32"}}));
}

TEST_F(CommandsTest, PlayerStateUpdatesTooltipThenLabels) {
  EXPECT_TRUE(dispatch(app(), "set_player_state", {{"isPlaying", true}}).ok);
  EXPECT_TRUE(h.state.is_playing);
  EXPECT_EQ(h.platform.tooltip(), "Radio Velkaroth\nRadio Velkaroth\nGra");
  EXPECT_EQ(h.platform.item("toggle_play")->text(), "Zatrzymaj");
  EXPECT_EQ(h.platform.trace({"tray_set_tooltip", "menu_item_set_text"}).front(),
            "tray_set_tooltip(Radio Velkaroth\nRadio Velkaroth\nGra)");
  dispatch(app(), "set_player_state", {{"isPlaying", false}});
  EXPECT_EQ(h.platform.item("toggle_play")->text(), "Odtwórz");
}

TEST_F(CommandsTest, ShowPopupShowsAndFocusesThePopup) {
  EXPECT_TRUE(dispatch(app(), "show_popup").ok);
  EXPECT_TRUE(h.platform.window("main")->visible);
  EXPECT_TRUE(h.platform.window("main")->focused);
}

TEST_F(CommandsTest, OpenSearchAnswersOwnErrorsAndOpensNothing) {
  struct Case {
    const char* service;
    const char* query;
    bool ok;
    json answer;
    const char* opened;
  };
  const std::array<Case, 4> cases{{
      {"youtube", "   ", false, "invalid query", nullptr},
      {"nowhere", "", false, "invalid query", nullptr},
      {"YouTube", "x", false, "unknown service", nullptr},
      {"youtube", " a+b ", true, nullptr, "https://www.youtube.com/results?search_query=a%2Bb"},
  }};
  for (const Case& c : cases) {
    h.platform.clear_calls();
    const Answer a = dispatch(app(), "open_search", {{"service", c.service}, {"query", c.query}});
    EXPECT_EQ(a.ok, c.ok) << c.service << "/" << c.query;
    EXPECT_EQ(a.value, c.answer);
    EXPECT_EQ(h.platform.count("open_url"), c.opened ? 1u : 0u);
    if (c.opened) {
      EXPECT_EQ(h.platform.calls_named("open_url")[0].arg, c.opened);
    }
    EXPECT_EQ(h.platform.count("window_hide"), 0u);
  }
}

TEST_F(CommandsTest, OpenerFailureIsTheAnswer) {
  h.platform.fail("open_url");
  const Answer search = dispatch(app(), "open_search", {{"service", "spotify"}, {"query", "x"}});
  EXPECT_EQ(search.value, "fake open_url failed");
  EXPECT_FALSE(search.ok);
  h.platform.set_visible("main", true);
  const Answer site = dispatch(app(), "open_site");
  EXPECT_FALSE(site.ok);
  EXPECT_EQ(site.value, "fake open_url failed");
  EXPECT_FALSE(h.platform.window("main")->visible);
}

TEST_F(CommandsTest, OpenSiteHidesAndRefreshesBeforeOpening) {
  h.platform.set_visible("main", true);
  const Answer a = dispatch(app(), "open_site");
  EXPECT_TRUE(a.ok && a.value.is_null());
  EXPECT_EQ(
      h.platform.trace({"window_hide", "menu_item_set_text", "open_url"}),
      (std::vector<std::string>{"window_hide(main)", "menu_item_set_text(toggle_window=Pokaż okno)",
                                "menu_item_set_text(toggle_play=Odtwórz)",
                                "open_url(https://radiovelkaroth.pl/)"}));
}

}  // namespace
}  // namespace rv
