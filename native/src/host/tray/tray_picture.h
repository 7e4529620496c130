#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "core/platform.h"
#include "host/tray/gobject_ptr.h"

namespace rv::host::tray {

// Whether the picture holds exactly width x height RGBA pixels and is not empty.
bool picture_is_valid(const Image& image);

// The picture as StatusNotifierItem pixmaps want it: ARGB32 in network byte order (A, R, G, B
// per pixel). Empty for a picture that is not valid.
std::vector<uint8_t> rgba_to_argb32_be(const Image& image);

// A pixbuf holding a copy of the picture; none for a picture that is not valid.
GObjectPtr<GdkPixbuf> pixbuf_from_picture(const Image& image);

}  // namespace rv::host::tray
