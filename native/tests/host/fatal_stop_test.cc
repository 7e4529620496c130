// Fatal stops of the host say what went wrong, not only where.
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include "host/command_layer.h"
#include "host/host_platform.h"
#include "host/main_thread.h"
#include "host/tray/tray_service.h"
#include "host/windows.h"
#include "no_room_for_threads.h"

namespace rv::host {
namespace {

TEST(HostFatalStops, ARefusedDetachedThreadSaysWhy) {
  if (!rv::testing::can_refuse_threads()) GTEST_SKIP() << "the address space cannot be capped here";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  mark_main_thread();
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  WindowRegistry windows(context, {}, [](PageMessage) {});
  CommandLayer commands(windows, nullptr);
  TrayService tray;
  HostPlatform platform(windows, commands, tray);
  EXPECT_EXIT(
      {
        rv::testing::leave_no_room_for_new_threads();
        platform.spawn_detached_thread([] {});
      },
      // The last line is the stop's own; a loaded machine's desktop helpers may warn before it.
      ::testing::ExitedWithCode(1), "(^|\n)failed to spawn thread: [A-Z][^\n]+\n$");
  g_object_unref(context);
}

}  // namespace
}  // namespace rv::host
