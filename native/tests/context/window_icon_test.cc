#include "context/window_icon.h"

#include <gtest/gtest.h>

#include <array>

namespace rv::context {
namespace {

// Two pixels: blue/green/red/fourth byte each.
Bitmap two_pixels(std::array<uint8_t, 8> bytes) {
  return Bitmap{{bytes.begin(), bytes.end()}, 2, 1};
}

class FakeIcons : public IconStore {
 public:
  int width = 2, height = 1;
  Result<IconBitmaps> answer = Error{"no icon"};
  int asked_width = 0, asked_height = 0;
  int system_icon_width() override { return width; }
  int system_icon_height() override { return height; }
  Result<IconBitmaps> load_icon(int w, int h) override {
    asked_width = w;
    asked_height = h;
    return answer;
  }
};

TEST(WindowIcon, AlphaComesFromTheMaskOnlyWhenTheColourHasNone) {
  struct Case {
    const char* name;
    std::array<uint8_t, 8> color;
    std::array<uint8_t, 8> mask;
    std::array<uint8_t, 8> rgba;
  };
  const std::array kCases{
      Case{"no alpha: mask 0 opaque, set transparent",
           {1, 2, 3, 0, 4, 5, 6, 0},
           {0, 0, 0, 0, 255, 255, 255, 0},
           {3, 2, 1, 255, 6, 5, 4, 0}},
      Case{"own alpha kept, mask ignored",
           {1, 2, 3, 0, 4, 5, 6, 7},
           {255, 0, 0, 0, 0, 0, 0, 0},
           {3, 2, 1, 0, 6, 5, 4, 7}},
  };
  for (const auto& c : kCases) {
    FakeIcons icons;
    icons.answer = IconBitmaps{two_pixels(c.color), two_pixels(c.mask)};
    auto image = load_default_window_icon(icons);
    ASSERT_TRUE(image) << c.name;
    EXPECT_EQ(image->rgba, std::vector<uint8_t>(c.rgba.begin(), c.rgba.end())) << c.name;
    EXPECT_EQ(image->width, 2u);
    EXPECT_EQ(image->height, 1u);
  }
}

TEST(WindowIcon, UnknownSystemMetricsGiveThirtyTwo) {
  for (int metric : {0, -1}) {
    FakeIcons icons;
    icons.width = metric;
    icons.height = metric;
    (void)load_default_window_icon(icons);
    EXPECT_EQ(icons.asked_width, 32);
    EXPECT_EQ(icons.asked_height, 32);
  }
}

TEST(WindowIcon, FailuresLeaveNoIcon) {
  FakeIcons icons;
  EXPECT_EQ(load_default_window_icon(icons).error().message, "no icon");
  icons.answer = IconBitmaps{std::nullopt, two_pixels({})};
  EXPECT_EQ(load_default_window_icon(icons).error().message, "monochrome icons are not supported");
  // A short copy of the mask drops the colour pixels too.
  icons.answer = IconBitmaps{two_pixels({}), Bitmap{{}, 2, 0}};
  EXPECT_EQ(load_default_window_icon(icons).error().message,
            "copied 0 of 1 scan lines of the icon bitmap");
}

TEST(WindowIcon, ReadBitmapPixelsReportsShortCopies) {
  const Bitmap three_rows{std::vector<uint8_t>(2 * 4 * 2, 9), 2, 2};
  EXPECT_EQ(read_bitmap_pixels(three_rows, 2, 3).error().message,
            "copied 2 of 3 scan lines of the icon bitmap");
  auto ok = read_bitmap_pixels(three_rows, 2, 2);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->size(), 16u);
}

}  // namespace
}  // namespace rv::context
