#pragma once

#include <cstdint>
#include <vector>

namespace quelm {

// 8-bit RGBA pixels, rows from the top, not premultiplied.
struct RgbaImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;  // width * height * 4 bytes

    bool operator==(const RgbaImage&) const = default;
};

}  // namespace quelm
