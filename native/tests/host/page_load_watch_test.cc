// A page whose load never ends is asked for again, and loads.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "host/main_thread.h"
#include "host/windows.h"
#include "page_host_fixture.h"

namespace rv::host {
namespace {

using namespace std::chrono_literals;
using page_test::spin_until;

// The program's scheme on a context of its own, holding the first `held` requests unanswered
// as the engine sometimes leaves a load at start, and answering the rest.
struct Scheme {
  unsigned held = 1;
  std::vector<WebKitURISchemeRequest*> unanswered;
  unsigned answered = 0;
};

void serve(WebKitURISchemeRequest* request, gpointer data) {
  auto* scheme = static_cast<Scheme*>(data);
  if (scheme->unanswered.size() < scheme->held) {
    scheme->unanswered.push_back(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)));
    return;
  }
  static const char kPage[] = "<title>served</title>";
  GInputStream* stream = g_memory_input_stream_new_from_data(kPage, sizeof kPage - 1, nullptr);
  webkit_uri_scheme_request_finish(request, stream, sizeof kPage - 1, "text/html");
  g_object_unref(stream);
  ++scheme->answered;
}

class PageLoadWatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mark_main_thread();
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
    context_ = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    webkit_web_context_register_uri_scheme(context_, kPageScheme, serve, &scheme_, nullptr);
    windows_ =
        std::make_unique<WindowRegistry>(context_, std::vector<std::string>{}, [](PageMessage) {});
    // Short enough for a test: every load here that is not held is answered at once.
    windows_->watch_page_loads(PageLoadWatch{500ms, 8});
  }
  void TearDown() override {
    if (!windows_) return;
    for (HostWindow* w : windows_->all()) gtk_widget_destroy(GTK_WIDGET(w->window));
    windows_.reset();
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CANCELLED, "test over");
    for (WebKitURISchemeRequest* r : scheme_.unanswered) {
      webkit_uri_scheme_request_finish_error(r, error);
      g_object_unref(r);
    }
    g_error_free(error);
    g_object_unref(context_);
  }

  Scheme scheme_;
  WebKitWebContext* context_ = nullptr;
  std::unique_ptr<WindowRegistry> windows_;
};

TEST_F(PageLoadWatchTest, APageWhoseRequestsGoUnansweredIsLoadedAgainUntilItLoads) {
  for (unsigned held : {1u, 3u}) {
    SCOPED_TRACE(held);
    scheme_.held = static_cast<unsigned>(scheme_.unanswered.size()) + held;
    const std::string label = "main" + std::to_string(held);
    ASSERT_TRUE(windows_->create(WindowSpec{label, "index.html", 340, 410, true}));
    WebKitWebView* view = windows_->find(label)->view;
    EXPECT_TRUE(spin_until(
        [&] {
          return !webkit_web_view_is_loading(view) &&
                 g_strcmp0(webkit_web_view_get_title(view), "served") == 0;
        },
        120s))
        << scheme_.unanswered.size() << " held, " << scheme_.answered << " answered";
    // The page that loaded is watched no more: it is never loaded again.
    EXPECT_EQ(windows_->find(label)->load_watch, 0u);
  }
  EXPECT_EQ(scheme_.unanswered.size(), 4u);
}

}  // namespace
}  // namespace rv::host
