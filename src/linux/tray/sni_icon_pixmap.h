#pragma once

#include "base/rgba_image.h"
#include "linux/glib_holders.h"

namespace quelm::linux_shell {

// A StatusNotifierItem's IconPixmap ("a(iiay)"): the image as ARGB32 in
// network byte order, one pixel after the other; no pixmap for an image
// whose size and pixels disagree.
GVariantPtr icon_pixmap_variant(const RgbaImage& image);

}  // namespace quelm::linux_shell
