#include "core/app_state.h"

#include <gtest/gtest.h>

namespace rv {
namespace {

TEST(AppState, StartsEmpty) {
  AppState state;
  EXPECT_TRUE(state.last_metadata.get().is_null());
  EXPECT_EQ(state.last_track_key.get(), "");
  EXPECT_FALSE(state.is_playing.load());
  EXPECT_FALSE(state.tray_rect.get().has_value());
  EXPECT_FALSE(state.last_auto_hide.get().has_value());
  EXPECT_FALSE(state.tray_menu_items.get().has_value());
  EXPECT_EQ(state.hover_generation.load(), 0u);
  EXPECT_EQ(state.notification_generation.load(), 0u);
}

TEST(AppState, TrayRectKeepsTheFormTheEventCarried) {
  AppState state;
  state.tray_rect.set(TrayRect{LogicalPosition{1.5, 2.5}, PhysicalSize{24, 24}});
  auto rect = state.tray_rect.get();
  ASSERT_TRUE(rect);
  EXPECT_TRUE(std::holds_alternative<LogicalPosition>(rect->position));
  EXPECT_TRUE(std::holds_alternative<PhysicalSize>(rect->size));
}

}  // namespace
}  // namespace rv
