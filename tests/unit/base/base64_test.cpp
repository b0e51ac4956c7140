#include <gtest/gtest.h>

#include <random>
#include <string>

#include "base/base64.h"

namespace quelm {
namespace {

struct DecodeCase {
    std::string text;
    std::string result;  // the bytes, or the error text
    bool ok;
};

// Which error wins for a malformed text is part of what the page sees, so
// every rule of the decoder has a row here.
const DecodeCase DECODE_CASES[] = {
    {"", "", true},
    {"Zg==", "f", true},
    {"Zm8=", "fo", true},
    {"Zm9v", "foo", true},
    {"Zm9vYg==", "foob", true},
    {"Zm9vYmE=", "fooba", true},
    {"Zm9vYmFy", "foobar", true},
    {"+/+/", "\xfb\xff\xbf", true},
    // Missing or short padding.
    {"Zg", "Invalid padding", false},
    {"Zg=", "Invalid padding", false},
    {"Zm8", "Invalid padding", false},
    {"Zm9vYg=", "Invalid padding", false},
    // Padding is tested before the trailing bits.
    {"Zh=", "Invalid padding", false},
    {"Zm9vYh", "Invalid padding", false},
    // One symbol alone in the last quad.
    {"Z", "Invalid input length: 1", false},
    {"Zm9vY", "Invalid input length: 5", false},
    // A length of 1 mod 4 checks its last byte before everything else.
    {"Zm9v\n", "Invalid symbol 10, offset 4.", false},
    {"!m9v\n", "Invalid symbol 10, offset 4.", false},
    {"Zm9v\xff", "Invalid symbol 255, offset 4.", false},
    // ... but a symbol error earlier in the text wins over the length.
    {"!m9vY", "Invalid symbol 33, offset 0.", false},
    {"Zm9v=", "Invalid symbol 61, offset 4.", false},
    {"Zm9vYg===", "Invalid symbol 61, offset 6.", false},
    // Padding in the first or second place of the last quad.
    {"====", "Invalid symbol 61, offset 0.", false},
    {"Z===", "Invalid symbol 61, offset 1.", false},
    {"Zm9vZ===", "Invalid symbol 61, offset 5.", false},
    // A symbol after padding names the first "=".
    {"Zg=a", "Invalid symbol 61, offset 2.", false},
    // Padding inside the text.
    {"Zg==Zg==", "Invalid symbol 61, offset 2.", false},
    // Whitespace, line breaks and a data-URL prefix are not stripped.
    {"Zm9v Zm9v", "Invalid symbol 32, offset 4.", false},
    {"Zm9v\r\nZm9v", "Invalid symbol 13, offset 4.", false},
    {" Zm9v", "Invalid symbol 32, offset 0.", false},
    {"data:video/mp4;base64,AAAA", "Invalid symbol 58, offset 4.", false},
    // URL-safe symbols are not the standard alphabet.
    {"Zm-v", "Invalid symbol 45, offset 2.", false},
    {"Zm9v_w==", "Invalid symbol 95, offset 4.", false},
    // Non-zero bits after the last decoded byte.
    {"Zh==", "Invalid last symbol 104, offset 1.", false},
    {"Zm9=", "Invalid last symbol 57, offset 2.", false},
    {"Zm9vYh==", "Invalid last symbol 104, offset 5.", false},
    // A bad symbol deep in a long text (past the 8-byte fast path).
    {std::string(40, 'A') + "A*AA" + std::string(8, 'A'), "Invalid symbol 42, offset 41.", false},
};

TEST(Base64, DecodeTable) {
    for (const auto& c : DECODE_CASES) {
        auto decoded = base64_decode(c.text);
        if (c.ok) {
            ASSERT_TRUE(decoded.has_value()) << c.text << ": " << decoded.error();
            EXPECT_EQ(*decoded, c.result) << c.text;
        } else {
            ASSERT_FALSE(decoded.has_value()) << c.text;
            EXPECT_EQ(decoded.error(), c.result) << c.text;
        }
    }
}

TEST(Base64, EncodesWithPadding) {
    EXPECT_EQ(base64_encode(""), "");
    EXPECT_EQ(base64_encode("f"), "Zg==");
    EXPECT_EQ(base64_encode("fo"), "Zm8=");
    EXPECT_EQ(base64_encode("foobar"), "Zm9vYmFy");
    EXPECT_EQ(base64_encode(std::string("\xfb\xff\xbf", 3)), "+/+/");
}

TEST(Base64, RoundTripsEveryLengthAndByte) {
    std::mt19937 rng(7);
    for (std::size_t length = 0; length < 200; ++length) {
        std::string bytes(length, '\0');
        for (auto& b : bytes) b = static_cast<char>(rng());
        auto decoded = base64_decode(base64_encode(bytes));
        ASSERT_TRUE(decoded.has_value()) << length << ": " << decoded.error();
        EXPECT_EQ(base64_encode(bytes).size(), (length + 2) / 3 * 4);
        EXPECT_EQ(*decoded, bytes) << length;
    }
    std::string every_byte;
    for (int b = 0; b < 256; ++b) every_byte += static_cast<char>(b);
    EXPECT_EQ(base64_decode(base64_encode(every_byte)).value(), every_byte);
}

}  // namespace
}  // namespace quelm
