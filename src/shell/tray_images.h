#pragma once

#include <cstdint>
#include <span>

namespace quelm {

// The built-in tray pictures as PNG bytes (256 x 256 RGBA): the normal one
// and the one with the red unread disc in the lower-right corner.
std::span<const std::uint8_t> tray_default_png();
std::span<const std::uint8_t> tray_unread_png();

}  // namespace quelm
