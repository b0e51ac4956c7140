/*
 * Decodes PNGs of every colour type and bit depth, made by the fixtures, and checks that each
 * becomes the expected 8-bit RGBA bytes. It also checks the built-in tray pictures and the error
 * text for broken or non-PNG input. Further cases cover refusal above the pixel limit from the
 * header alone, the work limit on inflating text chunks, and the exit expect_tray_png makes on a
 * decode error.
 */
#include "base/png_rgba.h"

#include <gtest/gtest.h>

#include <cstring>

#include "shell/tray_images.h"
#include "unit/base/png_fixtures.h"

namespace quelm {
namespace {

using testing::encode_large_gray_png;
using testing::encode_png;
using testing::png_header_only;

using Bytes = std::vector<std::uint8_t>;

// One encode-and-decode case: raw is fed to the encoder as is, and expected_rgba is what
// decode_png_rgba must return, four bytes per pixel.
struct ColourCase {
    const char* name;
    spng_ihdr ihdr;
    Bytes raw;  // rows in the PNG's own layout, filter bytes not included
    Bytes expected_rgba;
    std::optional<spng_plte> plte = std::nullopt;
    std::optional<spng_trns> trns = std::nullopt;
};

// Compression and filter method are always zero; height defaults to one row.
spng_ihdr header(std::uint32_t width, std::uint8_t depth, std::uint8_t type, std::uint8_t interlace = 0,
                 std::uint32_t height = 1) {
    return {width, height, depth, type, 0, 0, interlace};
}

// Entries 0 and 1, and 15 when there are more than 15 entries, get colours; every other entry
// stays zero.
spng_plte palette(std::uint32_t entries) {
    spng_plte plte{};
    plte.n_entries = entries;
    plte.entries[0] = {200, 10, 20, 0};
    plte.entries[1] = {30, 40, 250, 0};
    if (entries > 15) plte.entries[15] = {1, 2, 3, 0};
    return plte;
}

// Only index 0 gets a tRNS alpha of 128; the cases expect every later index to decode opaque.
spng_trns palette_alpha() {
    spng_trns trns{};
    trns.n_type3_entries = 1;
    trns.type3_alpha[0] = 128;
    return trns;
}

std::vector<ColourCase> colour_cases() {
    std::vector<ColourCase> cases;
    // Bits 1010 give white, black, white, black; the low four bits are row padding.
    cases.push_back({"grey 1 bit", header(4, 1, SPNG_COLOR_TYPE_GRAYSCALE), {0b1010'0000},
                     {255, 255, 255, 255, 0, 0, 0, 255, 255, 255, 255, 255, 0, 0, 0, 255}});
    // Two-bit samples are multiplied by 85, so 1 becomes 85 and 2 becomes 170.
    cases.push_back({"grey 2 bit scales to the full range", header(4, 2, SPNG_COLOR_TYPE_GRAYSCALE), {0b00'01'10'11},
                     {0, 0, 0, 255, 85, 85, 85, 255, 170, 170, 170, 255, 255, 255, 255, 255}});
    // Each nibble is repeated, 0xA becoming 0xAA, which is the same as multiplying by 17.
    cases.push_back({"grey 4 bit", header(2, 4, SPNG_COLOR_TYPE_GRAYSCALE), {0xA3},
                     {0xAA, 0xAA, 0xAA, 255, 0x33, 0x33, 0x33, 255}});
    spng_trns grey_key{};
    grey_key.gray = 7;
    // Only the sample equal to the key, 7, gets alpha 0; the 200 stays opaque.
    cases.push_back({"grey 8 bit with a transparent key", header(2, 8, SPNG_COLOR_TYPE_GRAYSCALE), {7, 200},
                     {7, 7, 7, 0, 200, 200, 200, 255}, std::nullopt, grey_key});
    cases.push_back({"grey 16 bit keeps the high byte", header(1, 16, SPNG_COLOR_TYPE_GRAYSCALE), {0xAB, 0xCD},
                     {0xAB, 0xAB, 0xAB, 255}});
    cases.push_back({"grey and alpha 8 bit", header(1, 8, SPNG_COLOR_TYPE_GRAYSCALE_ALPHA), {90, 30}, {90, 90, 90, 30}});
    cases.push_back({"grey and alpha 16 bit", header(1, 16, SPNG_COLOR_TYPE_GRAYSCALE_ALPHA), {0x12, 0x34, 0x56, 0x78},
                     {0x12, 0x12, 0x12, 0x56}});
    spng_trns rgb_key{};
    rgb_key.red = 1;
    rgb_key.green = 2;
    rgb_key.blue = 3;
    cases.push_back({"RGB 8 bit with a transparent key", header(2, 8, SPNG_COLOR_TYPE_TRUECOLOR), {1, 2, 3, 4, 5, 6},
                     {1, 2, 3, 0, 4, 5, 6, 255}, std::nullopt, rgb_key});
    cases.push_back({"RGB 16 bit", header(1, 16, SPNG_COLOR_TYPE_TRUECOLOR), {0x10, 0xFF, 0x20, 0x00, 0x30, 0x80},
                     {0x10, 0x20, 0x30, 255}});
    // Indices 0 then 1: index 0 takes the tRNS alpha of 128, and index 1, beyond the single tRNS
    // entry, is opaque.
    cases.push_back({"palette 1 bit with alpha", header(2, 1, SPNG_COLOR_TYPE_INDEXED), {0b0100'0000},
                     {200, 10, 20, 128, 30, 40, 250, 255}, palette(2), palette_alpha()});
    // 0x0F holds indices 0 and 15, the last entry of the 16.
    cases.push_back({"palette 4 bit", header(2, 4, SPNG_COLOR_TYPE_INDEXED), {0x0F}, {200, 10, 20, 255, 1, 2, 3, 255},
                     palette(16)});
    cases.push_back({"palette 8 bit", header(2, 8, SPNG_COLOR_TYPE_INDEXED), {1, 0}, {30, 40, 250, 255, 200, 10, 20, 128},
                     palette(16), palette_alpha()});
    cases.push_back({"RGBA 16 bit", header(1, 16, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA), {0x11, 0, 0x22, 0, 0x33, 0, 0x44, 0},
                     {0x11, 0x22, 0x33, 0x44}});
    Bytes interlaced_rgba;
    for (int i = 0; i < 9 * 4; ++i) interlaced_rgba.push_back(static_cast<std::uint8_t>(i * 7));
    // Interlace method 1 on a 3 x 3 image: the encoder spreads the rows over the interlace passes
    // and the decoder must put them back, so output equals input.
    cases.push_back({"RGBA 8 bit interlaced", header(3, 8, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 1, 3), interlaced_rgba,
                     interlaced_rgba});
    return cases;
}

TEST(DecodePngRgba, EveryColourTypeAndBitDepthBecomesEightBitRgba) {
    for (const auto& c : colour_cases()) {
        SCOPED_TRACE(c.name);
        auto png = encode_png(c.ihdr, c.raw, c.plte ? &*c.plte : nullptr, c.trns ? &*c.trns : nullptr);
        auto image = decode_png_rgba(png);
        ASSERT_TRUE(image) << image.error();
        EXPECT_EQ(image->width, c.ihdr.width);
        EXPECT_EQ(image->height, c.ihdr.height);
        EXPECT_EQ(image->pixels, c.expected_rgba);
    }
}

TEST(DecodePngRgba, BuiltInTrayPicturesAre256SquareRgba) {
    for (auto png : {tray_default_png(), tray_unread_png()}) {
        auto image = decode_png_rgba(png);
        ASSERT_TRUE(image) << image.error();
        EXPECT_EQ(image->width, 256u);
        EXPECT_EQ(image->height, 256u);
        // 256 * 256 pixels * 4 bytes = 262144.
        EXPECT_EQ(image->pixels.size(), 262'144u);
    }
}

TEST(DecodePngRgba, UnreadPictureIsTheDefaultWithARedDiscInTheLowerRightCorner) {
    auto normal = decode_png_rgba(tray_default_png());
    auto unread = decode_png_rgba(tray_unread_png());
    ASSERT_TRUE(normal && unread);
    auto pixel = [](const RgbaImage& image, int x, int y) {
        const std::uint8_t* p = &image.pixels[(static_cast<std::size_t>(y) * image.width + x) * 4];
        return std::array<int, 4>{p[0], p[1], p[2], p[3]};
    };
    EXPECT_EQ(pixel(*unread, 197, 197), (std::array<int, 4>{239, 68, 68, 255}));
    EXPECT_EQ(pixel(*unread, 160, 197), (std::array<int, 4>{239, 68, 68, 255}));
    int differing_outside = 0;
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) {
            // The disc lies within this square, so every pixel outside it must match the default
            // picture exactly.
            bool in_square = x >= 144 && x <= 251 && y >= 144 && y <= 251;
            if (!in_square && pixel(*normal, x, y) != pixel(*unread, x, y)) ++differing_outside;
        }
    EXPECT_EQ(differing_outside, 0);
}

TEST(DecodePngRgba, BytesThatAreNoWholePngGiveTheDecodersText) {
    Bytes valid = testing::encode_rgba_png(2, 2, Bytes(16, 0x80));
    // Half the bytes: the chunk in progress and everything after it is missing.
    Bytes truncated(valid.begin(), valid.begin() + static_cast<std::ptrdiff_t>(valid.size() / 2));
    Bytes bad_crc = valid;
    // 8 signature + 4 length + 4 type + 13 data bytes puts offset 29 at the first CRC byte.
    bad_crc[29] ^= 0xFF;  // inside the IHDR checksum
    Bytes no_idat = png_header_only(2, 2, 8, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA);
    // Depth 3 is not an allowed depth for RGBA, which takes only 8 or 16.
    Bytes bad_depth = png_header_only(2, 2, 3, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA);
    const Bytes jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00, 0x01, 0x01, 0x00};
    const Bytes gif = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0};
    struct Case {
        const char* name;
        Bytes bytes;
    } cases[] = {{"empty", {}},
                 {"JPEG", jpeg},
                 {"GIF", gif},
                 {"signature only", Bytes(valid.begin(), valid.begin() + 8)},
                 {"truncated", truncated},
                 {"IHDR checksum wrong", bad_crc},
                 {"no image data", no_idat},
                 {"bit depth 3", bad_depth}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto image = decode_png_rgba(c.bytes);
        ASSERT_FALSE(image);
        // Every failure carries the fixed prefix followed by some text of its own.
        EXPECT_TRUE(image.error().starts_with("PNG decode failed: ")) << image.error();
        EXPECT_GT(image.error().size(), std::strlen("PNG decode failed: "));
    }
}

TEST(DecodePngRgba, PicturesAboveThePixelLimitAreRefusedFromTheirHeader) {
    struct Case {
        std::uint32_t width, height;
    } cases[] = {{10'000, 10'000}, {2048, 2049}, {4096, 4096}, {1u << 30, 1}, {0x7FFF'FFFF, 0x7FFF'FFFF}};
    for (auto c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        // Only a header is given, so refusal must come before any image data is needed.
        auto image = decode_png_rgba(png_header_only(c.width, c.height, 8, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA));
        ASSERT_FALSE(image);
        EXPECT_TRUE(image.error().starts_with("PNG decode failed: ")) << image.error();
    }
    auto refused = decode_png_rgba(png_header_only(10'000, 10'000, 8, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA));
    EXPECT_EQ(refused.error(), "PNG decode failed: 10000 x 10000 pixels, more than the limit of 4194304 pixels");
}

TEST(DecodePngRgba, A10000SquarePngWithRealImageDataIsRefusedNotDecoded) {
    // With real pixel data behind the header, the picture is still refused rather than decoded.
    auto image = decode_png_rgba(encode_large_gray_png(10'000, 10'000));
    ASSERT_FALSE(image);
    EXPECT_NE(image.error().find("more than the limit"), std::string::npos);
}

TEST(DecodePngRgba, ThePictureAtThePixelLimitDecodes) {
    auto image = decode_png_rgba(encode_large_gray_png(2048, 2048));
    ASSERT_TRUE(image) << image.error();
    // 2048 x 2048 is exactly the limit, so this one must decode, to 16777216 bytes of RGBA.
    EXPECT_EQ(image->pixels.size(), std::size_t{2048} * 2048 * 4);
    // 0x5A = 0101 1010: the first pixel is black, the second white.
    EXPECT_EQ(image->pixels[0], 0);
    // Bytes 4 and 7 are the red and alpha of the second pixel.
    EXPECT_EQ(image->pixels[4], 255);
    EXPECT_EQ(image->pixels[7], 255);
}

TEST(DecodePngRgba, ATextChunkThatInflatesBeyondTheWorkLimitIsRefused) {
    // Text of twice the work limit must still fit in a file under 1 MB, so the refusal comes from
    // inflating, not from the file's size.
    auto bomb = testing::encode_png_with_text(PNG_DECODER_WORK_LIMIT * 2);
    ASSERT_LT(bomb.size(), 1'000'000u);
    auto image = decode_png_rgba(bomb);
    ASSERT_FALSE(image);
    EXPECT_TRUE(image.error().starts_with("PNG decode failed: out of memory")) << image.error();

    // A 1 MiB comment stays under the limit and leaves the pixels decoded as written.
    auto commented = decode_png_rgba(testing::encode_png_with_text(1 << 20));
    ASSERT_TRUE(commented) << commented.error();
    EXPECT_EQ(commented->pixels, Bytes(16, 0x40));
}

TEST(ExpectTrayPng, PassesAGoodImageThrough) {
    RgbaImage image{1, 1, {1, 2, 3, 4}};
    EXPECT_EQ(expect_tray_png(image), image);
}

TEST(ExpectTrayPngDeathTest, ABrokenBuiltInPictureStopsTheProgramWithTheReasonQuoted) {
    // The output is matched as a regular expression. The reason is quoted with its inner quotes
    // escaped, so four backslashes in the source match one backslash in the message; the exit code
    // must be 101.
    EXPECT_EXIT(expect_tray_png(std::unexpected(std::string("PNG decode failed: \"bad\" data"))),
                ::testing::ExitedWithCode(101),
                "tray-default.png 디코드 실패 — 빌드 시점 PNG 손상 의심: \"PNG decode failed: \\\\\"bad\\\\\" data\"");
}

}  // namespace
}  // namespace quelm
