// The command layer as pages reach it: the JSON text a page posts, the request the handler gets,
// the one answer that goes back.
#include "host/command_layer.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/main_thread.h"
#include "host/page_json.h"

namespace rv::host {
namespace {

using nlohmann::json;

class CommandLayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mark_main_thread();
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    context_ = webkit_web_context_new_ephemeral();
    windows_ =
        std::make_unique<WindowRegistry>(context_, std::vector<std::string>{}, [](PageMessage) {});
    layer_ = std::make_unique<CommandLayer>(*windows_, nullptr);
    layer_->set_command_handler([this](CommandRequest& request) {
      seen_.push_back({request.name, request.args});
      request.responder.resolve(nullptr);
      return true;
    });
  }
  void TearDown() override {
    layer_.reset();
    windows_.reset();
    if (context_) g_object_unref(context_);
  }

  // Posts text as the page of window "main" and returns the reply it gets.
  json post(const std::string& text) {
    std::optional<std::string> reply;
    layer_->handle(PageMessage{"main", true, text, [&](const std::string& r) { reply = r; }});
    EXPECT_TRUE(reply.has_value()) << "no answer to " << text.substr(0, 60);
    return reply ? json::parse(*reply) : json();
  }

  struct Seen {
    std::string name;
    json args;
  };
  WebKitWebContext* context_ = nullptr;
  std::unique_ptr<WindowRegistry> windows_;
  std::unique_ptr<CommandLayer> layer_;
  std::vector<Seen> seen_;
};

std::string set_metadata_with(const std::string& metadata) {
  return R"({"cmd":"set_metadata","args":{"metadata":)" + metadata + "}}";
}

TEST_F(CommandLayerTest, DeeplyNestedMessagesAreAnsweredAsInvalid) {
  struct Case {
    int depth;  // arrays inside the argument; the message and its arguments add two levels
    bool taken;
  };
  const std::array<Case, 4> cases = {{{510, true}, {511, false}, {20000, false}, {200000, false}}};
  for (const Case& c : cases) {
    seen_.clear();
    const json reply =
        post(set_metadata_with(std::string(c.depth, '[') + std::string(c.depth, ']')));
    if (c.taken) {
      EXPECT_EQ(reply, (json{{"ok", true}, {"value", nullptr}})) << c.depth;
      EXPECT_EQ(seen_.size(), 1u) << c.depth;
    } else {
      EXPECT_EQ(reply, (json{{"ok", false}, {"error", "invalid command message"}})) << c.depth;
      EXPECT_TRUE(seen_.empty()) << c.depth;
    }
  }
}

TEST_F(CommandLayerTest, LoneSurrogatesInAnyCommandArriveAsReplacementCharacters) {
  struct Case {
    std::string text;
    std::string name;
    json args;
  };
  const std::array<Case, 3> cases = {{
      {set_metadata_with(R"({"title":"Noc \ud83c","raw":"A - Noc \ud83c","artist":"A"})"),
       "set_metadata",
       {{"metadata",
         {{"title", "Noc \xEF\xBF\xBD"}, {"raw", "A - Noc \xEF\xBF\xBD"}, {"artist", "A"}}}}},
      {R"({"cmd":"open_search","args":{"service":"youtube","query":"\udc00x\ud83d\ude00"}})",
       "open_search",
       {{"service", "youtube"}, {"query", "\xEF\xBF\xBDx\xF0\x9F\x98\x80"}}},
      {R"({"cmd":"get_config\ud800"})", "get_config\xEF\xBF\xBD", json::object()},
  }};
  for (const Case& c : cases) {
    seen_.clear();
    EXPECT_EQ(post(c.text), (json{{"ok", true}, {"value", nullptr}})) << c.text;
    ASSERT_EQ(seen_.size(), 1u) << c.text;
    EXPECT_EQ(seen_[0].name, c.name);
    EXPECT_EQ(seen_[0].args, c.args);
  }
}

// A message longer than the bound is refused before it is read; the page layer marks one that it
// did not even copy out of the engine.
TEST_F(CommandLayerTest, MessagesLongerThanTheBoundAreRefusedUnread) {
  const std::string frame = set_metadata_with(R"("")");
  const std::string refusal =
      "command message longer than " + std::to_string(kMaxPageMessageBytes) + " bytes";
  struct Case {
    std::size_t length;  // of the whole message, made by padding a string argument
    bool too_long_mark;
    bool taken;
  };
  const std::array<Case, 4> cases = {{
      {kMaxPageMessageBytes, false, true},
      {kMaxPageMessageBytes + 1, false, false},
      {100 * kMaxPageMessageBytes, false, false},
      {0, true, false},  // nothing copied out: the text is empty
  }};
  for (const Case& c : cases) {
    seen_.clear();
    std::string text;
    if (c.length > 0)
      text = set_metadata_with('"' + std::string(c.length - frame.size(), 'x') + '"');
    ASSERT_EQ(text.size(), c.length);
    std::optional<std::string> reply;
    PageMessage message{"main", true, text, [&](const std::string& r) { reply = r; }};
    message.too_long = c.too_long_mark;
    layer_->handle(std::move(message));
    ASSERT_TRUE(reply.has_value()) << c.length;
    if (c.taken) {
      EXPECT_EQ(json::parse(*reply), (json{{"ok", true}, {"value", nullptr}})) << c.length;
      EXPECT_EQ(seen_.size(), 1u) << c.length;
    } else {
      EXPECT_EQ(json::parse(*reply), (json{{"ok", false}, {"error", refusal}})) << c.length;
      EXPECT_TRUE(seen_.empty()) << c.length;
    }
  }
}

}  // namespace
}  // namespace rv::host
