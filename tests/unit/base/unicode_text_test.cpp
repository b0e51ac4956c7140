#include <gtest/gtest.h>

#include "base/unicode_text.h"

namespace quelm {
namespace {

TEST(Utf8Lossy, ReplacesEachMaximalInvalidSequenceOnce) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain 한글 😀", "plain 한글 😀"},
        {"a\xff" "b", "a\uFFFD" "b"},
        {"a\xe2\x82", "a\uFFFD"},                       // a cut-off sequence is one replacement
        {"\xf0\x9f\x98" "x", "\uFFFD" "x"},
        {"\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD"},         // an encoded surrogate is not a prefix of anything valid
        {"\xc0\xaf", "\uFFFD\uFFFD"},                   // overlong
        {"\xf4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(utf8_lossy(input), expected);
        EXPECT_EQ(is_valid_utf8(input), input == expected);
    }
}

TEST(TrimUnicodeWhiteSpace, TrimsTheWhiteSpacePropertyOnly) {
    EXPECT_EQ(trim_unicode_white_space(" \t\r\n\u00a0\u1680\u2000\u200a\u2028\u2029\u202f\u205f\u3000x y\u0085\u000b"),
              "x y");
    EXPECT_EQ(trim_unicode_white_space("\uFEFFx\u200b"), "\uFEFFx\u200b");  // BOM and ZWSP stay
    EXPECT_EQ(trim_unicode_white_space(" \u3000 "), "");
    EXPECT_EQ(trim_unicode_white_space("x\xff "), "x\xff");
}

}  // namespace
}  // namespace quelm
