#pragma once

#include <cstdint>
#include <span>
#include <variant>
#include <vector>

#include "base/rgba_image.h"

namespace quelm {

// 8-bit RGBA pixels, rows from the top, not premultiplied: either owned or
// a view of constant data in the program.
struct IconImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::variant<std::span<const std::uint8_t>, std::vector<std::uint8_t>> pixels;

    std::span<const std::uint8_t> bytes() const;
    RgbaImage to_rgba_image() const;  // an owned copy, for the ports
};

// The default window icon: 32 x 32 pixels that live in the program's
// constant data.
IconImage default_window_icon();

}  // namespace quelm
