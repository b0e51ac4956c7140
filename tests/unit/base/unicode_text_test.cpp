#include <gtest/gtest.h>

#include "base/unicode_text.h"

namespace quelm {
namespace {

TEST(TrimUnicodeWhiteSpace, TrimsTheWhiteSpacePropertyOnly) {
    EXPECT_EQ(trim_unicode_white_space(" \t\r\n\u00a0\u1680\u2000\u200a\u2028\u2029\u202f\u205f\u3000x y\u0085\u000b"),
              "x y");
    EXPECT_EQ(trim_unicode_white_space("\uFEFFx\u200b"), "\uFEFFx\u200b");  // BOM and ZWSP stay
    EXPECT_EQ(trim_unicode_white_space(" \u3000 "), "");
    EXPECT_EQ(trim_unicode_white_space("x\xff "), "x\xff");
    // An overlong form of a blank is no character, so not white space.
    EXPECT_EQ(trim_unicode_white_space("\xc0\xa0x\xc0\xa0"), "\xc0\xa0x\xc0\xa0");
}

}  // namespace
}  // namespace quelm
