/*
 * Checks the UTF-8 helpers against each other on the same inputs: validation, lossy conversion,
 * decoding to code points, encoding back, the front character, replacement lengths and counting
 * the first characters.
 */
#include "base/utf8.h"

#include <gtest/gtest.h>

namespace quelm {
namespace {

// U+FFFD, the replacement character, as its three UTF-8 bytes.
constexpr std::string_view FFFD = "\uFFFD";

// Concatenates count copies; used to spell out one replacement per bad byte.
std::string times(std::string_view text, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += text;
    return out;
}

TEST(Utf8, ValidatesDecodesAndReplacesAtEachEdgeOfTheEncoding) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string lossy;
        std::u32string code_points;
    } cases[] = {
        {"empty", "", "", U""},
        {"ASCII and NUL", std::string("a\0b", 3), std::string("a\0b", 3), std::u32string(U"a\0b", 3)},
        {"two bytes, lowest and highest", "\xC2\x80\xDF\xBF", "\xC2\x80\xDF\xBF", U"\u0080\u07FF"},
        {"three bytes around the surrogates", "\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF",
         "\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF", U"\u0800\uD7FF\uE000\uFFFF"},
        {"four bytes, lowest and highest", "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF", "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF",
         U"\U00010000\U0010FFFF"},
        {"mixed text", "plain 한글 😀", "plain 한글 😀", U"plain 한글 😀"},
        // Each maximal invalid sequence is one replacement.
        {"byte that is never UTF-8", "a\xff" "b", std::string("a").append(FFFD).append("b"), U"a\uFFFDb"},
        {"lone continuation bytes", "\x80\xBF", times(FFFD, 2), U"\uFFFD\uFFFD"},
        {"cut off at the end", "a\xe2\x82", std::string("a").append(FFFD), U"a\uFFFD"},
        {"cut off before ASCII", "\xe2\x82" "A", std::string(FFFD) + "A", U"\uFFFDA"},
        {"cut-off four bytes", "\xf0\x9f\x98" "x", std::string(FFFD) + "x", U"\uFFFDx"},
        // Forms a valid sequence never starts with: every byte is replaced.
        {"overlong two bytes", "\xc0\xaf", times(FFFD, 2), U"\uFFFD\uFFFD"},
        {"overlong three bytes", "\xe0\x80\xaf", times(FFFD, 3), U"\uFFFD\uFFFD\uFFFD"},
        {"overlong four bytes", "\xf0\x80\x80\xaf", times(FFFD, 4), U"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"encoded surrogate", "\xed\xa0\x80", times(FFFD, 3), U"\uFFFD\uFFFD\uFFFD"},
        {"above U+10FFFF", "\xf4\x90\x80\x80", times(FFFD, 4), U"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"lead byte past F4", "\xf5\x80", times(FFFD, 2), U"\uFFFD\uFFFD"},
    };
    // Valid input is exactly the input that lossy conversion leaves unchanged, and re-encoding the
    // decoded code points must give the lossy text.
    for (auto& c : cases) {
        EXPECT_EQ(utf8_lossy(c.bytes), c.lossy) << c.name;
        EXPECT_EQ(is_valid_utf8(c.bytes), c.bytes == c.lossy) << c.name;
        EXPECT_EQ(decode_utf8_lossy(c.bytes), c.code_points) << c.name;
        EXPECT_EQ(encode_utf8(c.code_points), c.lossy) << c.name;
        // The front character alone (no case holds a U+FFFD of its own).
        auto front = decode_utf8_char(c.bytes);
        // A front character exists only when the text is non-empty and does not start with an
        // invalid sequence.
        EXPECT_EQ(front.has_value(), !c.code_points.empty() && c.code_points.front() != U'\uFFFD') << c.name;
        if (front) {
            EXPECT_EQ(front->code_point, c.code_points.front()) << c.name;
        }
    }
}

TEST(Utf8, LossyDecodingTellsHowManyBytesOneReplacementStandsFor) {
    // A cut-off prefix of a valid sequence is one replacement of its full length, e.g. E2 82 is 2
    // bytes. E0 80, ED A0 and F4 90 stop after 1 byte, since their second byte is outside the
    // range that lead byte allows.
    const std::pair<std::string, std::size_t> cases[] = {
        {"\xff", 1}, {"\xe2\x82", 2}, {"\xe2\x82" "A", 2}, {"\xf0\x9f\x98", 3}, {"\xe0\x80", 1}, {"\xed\xa0", 1},
        {"\xf4\x90", 1}, {"\x80", 1},
    };
    for (auto& [bytes, length] : cases) {
        auto character = decode_utf8_char_lossy(bytes);
        EXPECT_EQ(character.code_point, U'\uFFFD') << bytes;
        EXPECT_EQ(character.length, length) << bytes;
    }
    // A valid three-byte character reports length 3, ignoring what follows.
    EXPECT_EQ(decode_utf8_char_lossy("\xea\xb0\x80!").length, 3u);
}

TEST(Utf8, EncodesWhatNoUtf8TextCanHoldAsAReplacement) {
    std::string out;
    // Surrogates and values above U+10FFFF each append a replacement.
    for (char32_t code_point : {char32_t{0xD800}, char32_t{0xDFFF}, char32_t{0x110000}, char32_t{0xFFFFFFFF}})
        append_utf8(out, code_point);
    EXPECT_EQ(out, times(FFFD, 4));
}

TEST(Utf8, FirstCharactersCountCharactersNotBytes) {
    struct Case {
        std::string text;
        std::size_t count;
        std::string first;
    } cases[] = {
        {"한글abc", 2, "한글"},
        {"ab", 5, "ab"},
        {"ab", 0, ""},
        {"a\xff" "b", 2, "a\xff"},
        {"\xe2\x82" "A", 1, "\xe2\x82"},
        {"😀x", 1, "😀"},
    };
    // An invalid byte or a cut-off sequence counts as one character, and a count beyond the text
    // returns all of it.
    for (auto& c : cases) EXPECT_EQ(first_utf8_chars(c.text, c.count), c.first) << c.text;
}

}  // namespace
}  // namespace quelm
