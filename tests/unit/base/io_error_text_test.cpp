/*
 * Checks that io_error_text gives the system's message followed by the numeric code in
 * parentheses, both for a raw code and for one made from errc.
 */
#include "base/io_error_text.h"

#include <gtest/gtest.h>

namespace quelm {
namespace {

TEST(IoErrorText, IsTheSystemMessageWithTheOsErrorCode) {
    EXPECT_EQ(io_error_text({13, std::system_category()}), "Permission denied (os error 13)");
    EXPECT_EQ(io_error_text(std::make_error_code(std::errc::no_such_file_or_directory)),
              "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace quelm
