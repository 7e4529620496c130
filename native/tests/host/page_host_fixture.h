// Test support for the pages in real web views: the program's scheme and policy on an ephemeral
// web context, its windows and command layer, and a main loop turned until a condition holds.
// Needs a display (xvfb-run); the fixture skips without one.
#pragma once

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "context/app_config.h"
#include "context/embedded_pages.h"
#include "host/autostart_plugin.h"
#include "host/command_layer.h"
#include "host/main_thread.h"
#include "host/opener_plugin.h"
#include "host/page_api.h"
#include "host/page_scheme.h"
#include "host/windows.h"

namespace rv::host::page_test {

// Runs the main loop until the condition holds or a generous deadline passes.
inline bool spin_until(const std::function<bool()>& done,
                       std::chrono::seconds limit = std::chrono::seconds(30)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done() && std::chrono::steady_clock::now() < end)
    g_main_context_iteration(nullptr, FALSE);
  return done();
}

// The script's value as text. The engine runs the test's scripts as if the user had just acted
// (a clipboard write from one is allowed, and so from a timer it starts). The answer may come
// after the deadline, when nobody waits any more: it lands in a record that it keeps alive.
inline std::string evaluate(WebKitWebView* view, const std::string& script,
                            std::chrono::seconds limit = std::chrono::seconds(60)) {
  struct Wait {
    bool done = false;
    std::string text;
  };
  auto wait = std::make_shared<Wait>();
  webkit_web_view_evaluate_javascript(
      view, script.c_str(), -1, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        const std::unique_ptr<std::shared_ptr<Wait>> held(
            static_cast<std::shared_ptr<Wait>*>(data));
        Wait& w = **held;
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (value) {
          gchar* s = jsc_value_to_string(value);
          w.text = s;
          g_free(s);
          g_object_unref(value);
        } else {
          w.text = std::string("error: ") + (error ? error->message : "?");
          if (error) g_error_free(error);
        }
        w.done = true;
      },
      new std::shared_ptr<Wait>(wait));
  if (!spin_until([&] { return wait->done; }, limit)) return "error: no answer in time";
  return wait->text;
}

class PageHost : public ::testing::Test {
 protected:
  void SetUp() override {
    mark_main_thread();
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    data_dir_ =
        std::filesystem::temp_directory_path() / ("rv-page-host-" + std::to_string(getpid()));
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
    context_ = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    register_page_scheme(context_, context::embedded_page_table(),
                         std::string(context::kContentSecurityPolicy));
    const std::vector<std::string> scripts{core_page_api_script(),
                                           AutostartPlugin().page_api_script(),
                                           OpenerPlugin().page_api_script()};
    windows_ = std::make_unique<WindowRegistry>(
        context_, scripts, [this](PageMessage m) { layer_->handle(std::move(m)); });
    auto table = context::build_page_permission_table();
    ASSERT_TRUE(table) << table.error().message;
    table_ = std::move(*table);
    layer_ = std::make_unique<CommandLayer>(*windows_, access_check_for(table_));
    layer_->set_command_handler([this](CommandRequest& r) {
      commands_.push_back(r.name);
      r.responder.resolve(nullptr);
      return true;
    });
  }
  void TearDown() override {
    if (!windows_) return;
    for (HostWindow* w : windows_->all()) gtk_widget_destroy(GTK_WIDGET(w->window));
    layer_.reset();
    windows_.reset();
    g_object_unref(context_);
  }

  WebKitWebView* load(const std::string& page, const std::string& label = "main") {
    EXPECT_TRUE(windows_->create(WindowSpec{label, page, 340, 410, label == "main"}));
    WebKitWebView* view = windows_->find(label)->view;
    spin_until([&] { return !webkit_web_view_is_loading(view); });
    return view;
  }

  context::PagePermissionTable table_;
  std::filesystem::path data_dir_;
  WebKitWebContext* context_ = nullptr;
  std::unique_ptr<WindowRegistry> windows_;
  std::unique_ptr<CommandLayer> layer_;
  std::vector<std::string> commands_;
};

}  // namespace rv::host::page_test
