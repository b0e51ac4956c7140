#include "shell/tray_images.h"

#include "embedded/TRAY_DEFAULT_PNG.h"
#include "embedded/TRAY_UNREAD_PNG.h"

namespace quelm {

std::span<const std::uint8_t> tray_default_png() { return embedded::TRAY_DEFAULT_PNG; }

std::span<const std::uint8_t> tray_unread_png() { return embedded::TRAY_UNREAD_PNG; }

}  // namespace quelm
