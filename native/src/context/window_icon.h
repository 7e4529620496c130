#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/platform.h"
#include "core/result.h"

namespace rv::context {

inline constexpr int FALLBACK_ICON_SIZE = 32;

// A device-independent bitmap as the icon store hands it out: 32-bit pixels, bytes blue, green,
// red, fourth byte; `rows` may hold fewer lines than asked when the store copies short.
struct Bitmap {
  std::vector<uint8_t> bgrx;
  uint32_t width = 0;
  uint32_t rows = 0;
};

struct IconBitmaps {
  std::optional<Bitmap> color;  // absent for a monochrome icon
  Bitmap mask;                  // first byte 0 where the icon is opaque
};

// Where the program's own icon comes from; the host answers from the picture embedded in the
// binary, tests from a fake.
class IconStore {
 public:
  virtual ~IconStore() = default;
  virtual int system_icon_width() = 0;  // 0 or less: unknown
  virtual int system_icon_height() = 0;
  virtual Result<IconBitmaps> load_icon(int width, int height) = 0;
};

// Height x width x 4 bytes, rows top to bottom; an error when the bitmap holds fewer rows.
Result<std::vector<uint8_t>> read_bitmap_pixels(const Bitmap& bitmap, uint32_t width,
                                                uint32_t height);

// The icon as RGBA: alpha from the mask when the colour pixels carry none, blue and red swapped.
Result<Image> load_default_window_icon(IconStore& store);

}  // namespace rv::context
