#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include <spng.h>

#include "config/icon_image.h"

namespace quelm {
namespace {

std::string read_icon(const std::string& name) {
    std::ifstream in(std::string(QUELM_SOURCE_DIR) + "/icons/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Png {
    std::uint32_t width = 0, height = 0;
    std::uint8_t bit_depth = 0, color_type = 0, interlace = 0;
    std::vector<std::uint8_t> rgba;
};

std::optional<Png> decode(std::string_view bytes) {
    spng_ctx* ctx = spng_ctx_new(0);
    spng_set_png_buffer(ctx, bytes.data(), bytes.size());
    spng_ihdr ihdr{};
    Png png;
    std::size_t size = 0;
    bool ok = spng_get_ihdr(ctx, &ihdr) == 0 && spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &size) == 0;
    if (ok) {
        png = {ihdr.width, ihdr.height, ihdr.bit_depth, ihdr.color_type, ihdr.interlace_method, {}};
        png.rgba.resize(size);
        ok = spng_decode_image(ctx, png.rgba.data(), size, SPNG_FMT_RGBA8, 0) == 0;
    }
    spng_ctx_free(ctx);
    return ok ? std::optional(png) : std::nullopt;
}

std::uint32_t le(std::string_view bytes, std::size_t at, int width) {
    std::uint32_t value = 0;
    for (int i = width - 1; i >= 0; --i) value = value << 8 | static_cast<std::uint8_t>(bytes[at + i]);
    return value;
}

TEST(IconFiles, PngsAreEightBitRgbaWithoutInterlace) {
    const std::pair<const char*, std::uint32_t> files[] = {{"32x32.png", 32},       {"128x128.png", 128},
                                                           {"128x128@2x.png", 256}, {"icon.png", 512},
                                                           {"tray-default.png", 256}, {"tray-unread.png", 256}};
    for (auto [name, size] : files) {
        SCOPED_TRACE(name);
        auto png = decode(read_icon(name));
        ASSERT_TRUE(png);
        EXPECT_EQ(png->width, size);
        EXPECT_EQ(png->height, size);
        EXPECT_EQ(png->bit_depth, 8);
        EXPECT_EQ(png->color_type, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA);
        EXPECT_EQ(png->interlace, 0);
        EXPECT_EQ(png->rgba[3], 0) << "transparent corner";
    }
}

TEST(IconFiles, IcoHoldsSixWholePngsInOrder) {
    const std::string ico = read_icon("icon.ico");
    ASSERT_GE(ico.size(), 102u);
    EXPECT_EQ(le(ico, 0, 2), 0u);
    EXPECT_EQ(le(ico, 2, 2), 1u);
    EXPECT_EQ(le(ico, 4, 2), 6u);
    const std::uint32_t sizes[] = {32, 16, 24, 48, 64, 256};
    std::uint32_t expected_offset = 102;
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(sizes[i]);
        std::size_t entry = 6 + 16 * static_cast<std::size_t>(i);
        std::uint32_t stored = sizes[i] == 256 ? 0 : sizes[i];
        EXPECT_EQ(le(ico, entry, 1), stored);
        EXPECT_EQ(le(ico, entry + 1, 1), stored);
        EXPECT_EQ(le(ico, entry + 2, 1), 0u);  // colour count
        EXPECT_EQ(le(ico, entry + 3, 1), 0u);  // reserved
        EXPECT_EQ(le(ico, entry + 4, 2), 0u);  // planes
        EXPECT_EQ(le(ico, entry + 6, 2), 32u);
        std::uint32_t length = le(ico, entry + 8, 4), offset = le(ico, entry + 12, 4);
        EXPECT_EQ(offset, expected_offset);
        ASSERT_LE(std::size_t{offset} + length, ico.size());
        auto png = decode(std::string_view(ico).substr(offset, length));
        ASSERT_TRUE(png);
        EXPECT_EQ(png->width, sizes[i]);
        EXPECT_EQ(png->color_type, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA);
        EXPECT_EQ(png->interlace, 0);
        expected_offset = offset + length;
    }
    EXPECT_EQ(expected_offset, ico.size());
}

TEST(IconFiles, UnreadTrayIconAddsTheRedDisc) {
    auto plain = decode(read_icon("tray-default.png"));
    auto unread = decode(read_icon("tray-unread.png"));
    ASSERT_TRUE(plain && unread);
    auto pixel = [](const Png& png, int x, int y) {
        const std::uint8_t* p = &png.rgba[(static_cast<std::size_t>(y) * 256 + static_cast<std::size_t>(x)) * 4];
        return std::array<int, 4>{p[0], p[1], p[2], p[3]};
    };
    const std::array<int, 4> red = {239, 68, 68, 255};
    for (auto [x, y] : {std::pair{198, 198}, {144, 198}, {251, 198}, {198, 144}, {198, 251}, {160, 200}})
        EXPECT_EQ(pixel(*unread, x, y), red) << x << "," << y;
    // Outside the square 144..251 nothing changes.
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x)
            if (x < 144 || x > 251 || y < 144 || y > 251) {
                ASSERT_EQ(pixel(*unread, x, y), pixel(*plain, x, y)) << x << "," << y;
            }
    // The corner of the square lies outside the disc, and its edge is soft.
    EXPECT_EQ(pixel(*unread, 145, 145), pixel(*plain, 145, 145));
    auto edge = pixel(*unread, 159, 159);
    EXPECT_NE(edge, red);
    EXPECT_NE(edge, pixel(*plain, 159, 159));
}

TEST(IconFiles, WindowIconPixelsAreTheSmallPng) {
    auto png = decode(read_icon("32x32.png"));
    ASSERT_TRUE(png);
    auto icon = default_window_icon();
    ASSERT_EQ(icon.bytes().size(), png->rgba.size());
    EXPECT_EQ(std::memcmp(icon.bytes().data(), png->rgba.data(), png->rgba.size()), 0);
}

}  // namespace
}  // namespace quelm
