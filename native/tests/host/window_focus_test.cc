// A window shown again while the window manager is still withdrawing it waits at its gate; the
// focus changes that arrive meanwhile belong to the mapping being withdrawn. A listener that took
// the focus-out from there for the user's leaving (the popup auto-hides on it) hid the window the
// user had just shown whenever its new focus came late. A small window manager of the test's own
// decides when the withdrawal ends and when the focus comes, so the order is not left to chance.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <vector>

#include "host/command_layer.h"
#include "host/host_platform.h"
#include "host/main_thread.h"
#include "host/tray/tray_service.h"
#include "host/windows.h"
// Last: the X11 headers' macros (Status, None) clash with names in the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

namespace rv::host {
namespace {

bool spin_until(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done() && std::chrono::steady_clock::now() < end) {
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
  }
  return done();
}

bool redirect_refused = false;
int note_refusal(Display*, XErrorEvent* error) {
  if (error->error_code == BadAccess) redirect_refused = true;
  return 0;
}

// Maps what asks to be mapped and marks it Normal; forgets nothing by itself: WM_STATE stays
// until `withdraw`, and the focus moves only when told.
class TestWindowManager {
 public:
  bool start() {
    display_ = XOpenDisplay(nullptr);
    if (!display_) return false;
    root_ = DefaultRootWindow(display_);
    XErrorHandler previous = XSetErrorHandler(note_refusal);
    XSelectInput(display_, root_, SubstructureRedirectMask | SubstructureNotifyMask);
    XSync(display_, False);
    XSetErrorHandler(previous);
    if (redirect_refused) return false;  // another manager runs on this display
    check_ = XCreateSimpleWindow(display_, root_, -10, -10, 1, 1, 0, 0, 0);
    const Atom supporting = XInternAtom(display_, "_NET_SUPPORTING_WM_CHECK", False);
    for (Window on : {root_, check_})
      XChangeProperty(display_, on, supporting, XA_WINDOW, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(&check_), 1);
    const char name[] = "test-manager";
    XChangeProperty(display_, check_, XInternAtom(display_, "_NET_WM_NAME", False),
                    XInternAtom(display_, "UTF8_STRING", False), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(name), sizeof name - 1);
    wm_state_ = XInternAtom(display_, "WM_STATE", False);
    XSync(display_, False);
    return true;
  }
  ~TestWindowManager() {
    if (!display_) return;
    XDeleteProperty(display_, root_, XInternAtom(display_, "_NET_SUPPORTING_WM_CHECK", False));
    XCloseDisplay(display_);
  }

  void serve() {
    while (XPending(display_)) {
      XEvent event;
      XNextEvent(display_, &event);
      if (event.type == MapRequest) {
        const Window window = event.xmaprequest.window;
        XMapWindow(display_, window);
        long state[2] = {1, 0};  // Normal, no icon
        XChangeProperty(display_, window, wm_state_, wm_state_, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(state), 2);
      } else if (event.type == ConfigureRequest) {
        const XConfigureRequestEvent& asked = event.xconfigurerequest;
        XWindowChanges changes{asked.x, asked.y, asked.width, asked.height, asked.border_width,
                               0,       0};
        XConfigureWindow(display_, asked.window,
                         asked.value_mask & (CWX | CWY | CWWidth | CWHeight | CWBorderWidth),
                         &changes);
      }
    }
    XFlush(display_);
  }
  // As the server has it: the toolkit counts a window mapped from its own request on.
  bool viewable(Window window) {
    XWindowAttributes attributes{};
    return XGetWindowAttributes(display_, window, &attributes) &&
           attributes.map_state == IsViewable;
  }
  // Only a viewable window can take the focus.
  void focus(Window window) {
    XSetInputFocus(display_, window, RevertToPointerRoot, CurrentTime);
    XFlush(display_);
  }
  void focus_elsewhere() { focus(root_); }
  void withdraw(Window window) {
    XDeleteProperty(display_, window, wm_state_);
    XFlush(display_);
  }

 private:
  Display* display_ = nullptr;
  Window root_ = 0;
  Window check_ = 0;
  Atom wm_state_ = 0;
};

class WindowFocus : public ::testing::Test {
 protected:
  void SetUp() override {
    mark_main_thread();
    g_setenv("NO_AT_BRIDGE", "1", FALSE);
    // The manager first: the toolkit looks for one when it starts and remembers what it found.
    if (!wm_.start()) GTEST_SKIP() << "no display, or another window manager runs on it";
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    if (!GDK_IS_X11_DISPLAY(gdk_display_get_default())) GTEST_SKIP() << "not an X11 display";
    context_ = webkit_web_context_new_ephemeral();
    windows_ =
        std::make_unique<WindowRegistry>(context_, std::vector<std::string>{}, [](PageMessage) {});
    windows_->hold_pages();  // the window alone; no engine needed
    commands_ = std::make_unique<CommandLayer>(*windows_, nullptr);
    platform_ = std::make_unique<HostPlatform>(*windows_, *commands_, tray_);
    ASSERT_TRUE(platform_->create_app_window(WindowSpec{"main", "index.html", 340, 410, true}));
    ASSERT_TRUE(platform_->window_add_listener("main", [this](const WindowEvent& e) {
      if (e.kind == WindowEvent::Kind::Focused) focus_events_.push_back(e.focused);
    }));
    window_ = windows_->find("main")->window;
    // What the toolkit itself heard, whatever reached the listeners.
    g_signal_connect(window_, "focus-out-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer outs) {
                       ++*static_cast<int*>(outs);
                       return FALSE;
                     }),
                     &toolkit_focus_outs_);
  }
  void TearDown() override {
    if (!windows_) return;
    gtk_widget_destroy(GTK_WIDGET(window_));
    platform_.reset();
    commands_.reset();
    windows_.reset();
    g_object_unref(context_);
  }

  Window xid() { return GDK_WINDOW_XID(gtk_widget_get_window(GTK_WIDGET(window_))); }
  bool served_until(const std::function<bool()>& done) {
    return spin_until([&] {
      wm_.serve();
      return done();
    });
  }
  bool focused() { return gtk_window_is_active(window_); }

  TestWindowManager wm_;
  WebKitWebContext* context_ = nullptr;
  std::unique_ptr<WindowRegistry> windows_;
  std::unique_ptr<CommandLayer> commands_;
  TrayService tray_;
  std::unique_ptr<HostPlatform> platform_;
  GtkWindow* window_ = nullptr;
  std::vector<bool> focus_events_;
  int toolkit_focus_outs_ = 0;
};

TEST_F(WindowFocus, FocusOfAWindowBeingWithdrawnReachesNoListenerAndALaterLossDoes) {
  ASSERT_TRUE(platform_->window_show("main"));
  ASSERT_TRUE(served_until([&] { return wm_.viewable(xid()); }));
  wm_.focus(xid());
  ASSERT_TRUE(served_until([&] { return focused(); }));
  ASSERT_EQ(focus_events_, std::vector<bool>{true});

  // Hidden and shown again at once: the manager has not let the window go, so the show waits.
  ASSERT_TRUE(platform_->window_hide("main"));
  ASSERT_TRUE(platform_->window_show("main"));
  const Result<bool> visible = platform_->window_is_visible("main");
  ASSERT_TRUE(visible.ok() && *visible);
  // The unmap took the focus away; the toolkit hears of it while the show still waits.
  ASSERT_TRUE(served_until([&] { return toolkit_focus_outs_ == 1; }));
  EXPECT_EQ(focus_events_, std::vector<bool>{true}) << "a focus-out of the window being withdrawn";

  // The withdrawal ends, the held show maps the window, and its focus is late: nothing is lost.
  wm_.withdraw(xid());
  ASSERT_TRUE(served_until([&] { return wm_.viewable(xid()); }));
  EXPECT_EQ(focus_events_, std::vector<bool>{true});

  // The shown window's own focus and its loss reach the listeners as before.
  wm_.focus(xid());
  ASSERT_TRUE(served_until([&] { return focus_events_.size() == 2; }));
  wm_.focus_elsewhere();
  ASSERT_TRUE(served_until([&] { return focus_events_.size() == 3; }));
  EXPECT_EQ(focus_events_, (std::vector<bool>{true, true, false}));
}

}  // namespace
}  // namespace rv::host
