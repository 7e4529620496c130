#include "host/icon_store.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>

#include "core/tray_icon_png.h"

namespace rv::host {

int EmbeddedIconStore::system_icon_width() {
  int w = 0, h = 0;
  return gtk_icon_size_lookup(GTK_ICON_SIZE_DND, &w, &h) ? w : 0;
}

int EmbeddedIconStore::system_icon_height() {
  int w = 0, h = 0;
  return gtk_icon_size_lookup(GTK_ICON_SIZE_DND, &w, &h) ? h : 0;
}

Result<context::IconBitmaps> EmbeddedIconStore::load_icon(int width, int height) {
  auto png = tray_icon_png();
  GInputStream* stream =
      g_memory_input_stream_new_from_data(png.data(), static_cast<gssize>(png.size()), nullptr);
  GError* error = nullptr;
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_stream_at_scale(stream, width, height, FALSE, nullptr, &error);
  g_object_unref(stream);
  if (!pixbuf) {
    std::string message = error ? error->message : "cannot decode the icon";
    if (error) g_error_free(error);
    return Error{message};
  }
  const int w = gdk_pixbuf_get_width(pixbuf), h = gdk_pixbuf_get_height(pixbuf);
  const int channels = gdk_pixbuf_get_n_channels(pixbuf), stride = gdk_pixbuf_get_rowstride(pixbuf);
  const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
  const guchar* px = gdk_pixbuf_read_pixels(pixbuf);
  context::IconBitmaps out;
  context::Bitmap color{{}, static_cast<uint32_t>(w), static_cast<uint32_t>(h)};
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const guchar* p = px + y * stride + x * channels;
      // Stored as a device-independent bitmap: blue, green, red, then alpha (0 without one).
      color.bgrx.insert(color.bgrx.end(),
                        {p[2], p[1], p[0], static_cast<uint8_t>(alpha ? p[3] : 0)});
    }
  }
  out.color = std::move(color);
  out.mask = context::Bitmap{std::vector<uint8_t>(size_t(w) * h * 4, 0), static_cast<uint32_t>(w),
                             static_cast<uint32_t>(h)};
  g_object_unref(pixbuf);
  return out;
}

}  // namespace rv::host
