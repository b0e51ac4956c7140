#include "config/icon_image.h"

#include "embedded/DEFAULT_WINDOW_ICON_PIXELS.h"

namespace quelm {

static_assert(embedded::DEFAULT_WINDOW_ICON_PIXELS.size() == 32 * 32 * 4);

std::span<const std::uint8_t> IconImage::bytes() const {
    if (auto view = std::get_if<std::span<const std::uint8_t>>(&pixels)) return *view;
    return std::get<std::vector<std::uint8_t>>(pixels);
}

RgbaImage IconImage::to_rgba_image() const {
    auto view = bytes();
    return RgbaImage{width, height, {view.begin(), view.end()}};
}

IconImage default_window_icon() {
    return IconImage{32, 32, std::span<const std::uint8_t>(embedded::DEFAULT_WINDOW_ICON_PIXELS)};
}

}  // namespace quelm
