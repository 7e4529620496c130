#include "host/tray/tray_picture.h"

#include <limits>

namespace rv::host::tray {

bool picture_is_valid(const Image& image) {
  if (image.width == 0 || image.height == 0) return false;
  // GdkPixbuf and D-Bus both take sizes as signed 32-bit numbers.
  constexpr uint64_t kMaxSide = std::numeric_limits<int32_t>::max() / 4;
  if (image.width > kMaxSide || image.height > kMaxSide) return false;
  return image.rgba.size() == uint64_t{image.width} * image.height * 4;
}

std::vector<uint8_t> rgba_to_argb32_be(const Image& image) {
  if (!picture_is_valid(image)) return {};
  std::vector<uint8_t> out(image.rgba.size());
  for (size_t i = 0; i + 3 < image.rgba.size(); i += 4) {
    out[i] = image.rgba[i + 3];
    out[i + 1] = image.rgba[i];
    out[i + 2] = image.rgba[i + 1];
    out[i + 3] = image.rgba[i + 2];
  }
  return out;
}

GObjectPtr<GdkPixbuf> pixbuf_from_picture(const Image& image) {
  if (!picture_is_valid(image)) return {};
  GBytes* bytes = g_bytes_new(image.rgba.data(), image.rgba.size());
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
                                static_cast<int>(image.height), static_cast<int>(image.width * 4));
  g_bytes_unref(bytes);
  return GObjectPtr<GdkPixbuf>(pixbuf);
}

}  // namespace rv::host::tray
