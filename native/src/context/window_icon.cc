#include "context/window_icon.h"

#include <algorithm>
#include <string>
#include <utility>

namespace rv::context {

Result<std::vector<uint8_t>> read_bitmap_pixels(const Bitmap& bitmap, uint32_t width,
                                                uint32_t height) {
  const size_t row_bytes = size_t{width} * 4;
  std::vector<uint8_t> pixels(row_bytes * height, 0);
  uint32_t copied = 0;
  if (bitmap.width == width) {
    const size_t available = bitmap.bgrx.size() / std::max<size_t>(row_bytes, 1);
    copied = static_cast<uint32_t>(std::min<size_t>({bitmap.rows, height, available}));
    std::copy_n(bitmap.bgrx.begin(), row_bytes * copied, pixels.begin());
  }
  if (copied < height) {
    return Error{"copied " + std::to_string(copied) + " of " + std::to_string(height) +
                 " scan lines of the icon bitmap"};
  }
  return pixels;
}

Result<Image> load_default_window_icon(IconStore& store) {
  int w = store.system_icon_width();
  int h = store.system_icon_height();
  const uint32_t width = static_cast<uint32_t>(w > 0 ? w : FALLBACK_ICON_SIZE);
  const uint32_t height = static_cast<uint32_t>(h > 0 ? h : FALLBACK_ICON_SIZE);

  auto bitmaps = store.load_icon(static_cast<int>(width), static_cast<int>(height));
  if (!bitmaps) return bitmaps.error();
  if (!bitmaps->color) return Error{"monochrome icons are not supported"};
  auto color = read_bitmap_pixels(*bitmaps->color, width, height);
  if (!color) return color.error();
  std::vector<uint8_t>& px = *color;

  bool has_alpha = false;
  for (size_t i = 3; i < px.size(); i += 4) has_alpha = has_alpha || px[i] != 0;
  if (!has_alpha) {
    auto mask = read_bitmap_pixels(bitmaps->mask, width, height);
    if (!mask) return mask.error();
    for (size_t i = 0; i < px.size(); i += 4) px[i + 3] = (*mask)[i] == 0 ? 255 : 0;
  }
  for (size_t i = 0; i < px.size(); i += 4) std::swap(px[i], px[i + 2]);
  return Image{std::move(px), width, height};
}

}  // namespace rv::context
