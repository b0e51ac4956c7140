/*
 * Checks winrt_error_text: trailing white space is cut from the description, and the code follows
 * as 0x and eight upper-case hex digits. A blank description leaves the code alone.
 */
#include "base/winrt_error_text.h"

#include <gtest/gtest.h>

namespace quelm {
namespace {

TEST(WinrtErrorText, PutsTheCodeInParenthesesAfterTheDescription) {
    struct Case {
        std::string description;
        std::uint32_t code;
        std::string text;
    } cases[] = {
        {"The name is not activatable", 0x80DB0002, "The name is not activatable (0x80DB0002)"},
        {"Timed out\r\n \t\v\f", 0x80A10018, "Timed out (0x80A10018)"},
        {"lower hex", 0xc00ce556, "lower hex (0xC00CE556)"},
        {"", 0x80004005, "0x80004005"},
        {" \n", 0x1, "0x00000001"},
    };
    for (auto& c : cases) EXPECT_EQ(winrt_error_text(c.description, c.code), c.text);
}

}  // namespace
}  // namespace quelm
