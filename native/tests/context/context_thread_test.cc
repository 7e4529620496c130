#include <gtest/gtest.h>

#include "context/app_context.h"
#include "context/embedded_pages.h"
#include "no_room_for_threads.h"

namespace rv::context {
namespace {

class NoIcons : public IconStore {
 public:
  int system_icon_width() override { return 0; }
  int system_icon_height() override { return 0; }
  Result<IconBitmaps> load_icon(int, int) override { return Error{"no icon"}; }
};

TEST(ContextThread, ARefusedThreadIsAFatalStopThatSaysWhy) {
  if (!rv::testing::can_refuse_threads()) GTEST_SKIP() << "the address space cannot be capped here";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  NoIcons icons;
  EXPECT_EXIT(
      {
        rv::testing::leave_no_room_for_new_threads();
        build_context_on_thread(embedded_page_table(), icons);
      },
      ::testing::ExitedWithCode(1), "^unable to create thread with 8MiB stack: [A-Z][^\n]+\n$");
}

}  // namespace
}  // namespace rv::context
