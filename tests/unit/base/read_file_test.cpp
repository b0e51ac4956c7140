/*
 * Reads files whole through read_whole_file: large binary files, empty ones, /proc files, links at
 * the name and above it, and the system error codes for missing files and folders.
 */
#include "base/read_file.h"

#include <gtest/gtest.h>

#include "support/file_bytes.h"
#include "support/temp_folder.h"

namespace quelm::testing {
namespace {

namespace fs = std::filesystem;

// The error of a read, none when it succeeded.
std::error_code error_of(const std::expected<std::string, std::error_code>& read) {
    return read ? std::error_code() : read.error();
}

TEST(ReadWholeFile, ReadsEveryByte) {
    TempFolder temp;
    // 3 MiB plus 7 bytes filled with i * 31 holds NULs and every byte value, so a read that stops
    // at a NUL or at a round size would come out short.
    std::string big(3 * (1 << 20) + 7, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31);
    write_file_bytes(temp / "big", big);
    write_file_bytes(temp / "empty", "");
    EXPECT_EQ(read_whole_file(temp / "big"), big);
    EXPECT_EQ(read_whole_file(temp / "empty"), "");
    // Files the size of which the system does not know beforehand.
    auto self = read_whole_file("/proc/self/status");
    ASSERT_TRUE(self) << self.error().message();
    // The status file starts with its process's name line.
    EXPECT_TRUE(self->starts_with("Name:")) << *self;
}

TEST(ReadWholeFile, ALinkAtTheNameIsFollowedOnlyWhenAsked) {
    TempFolder temp;
    write_file_bytes(temp / "target", "target's bytes");
    fs::create_symlink(temp / "target", temp / "link");
    EXPECT_EQ(read_whole_file(temp / "link"), "target's bytes");
    // With Refuse, a link at the name fails with the ELOOP code instead of being followed.
    EXPECT_EQ(error_of(read_whole_file(temp / "link", LinkAtName::Refuse)), std::errc::too_many_symbolic_link_levels);
    // Links further up the path are not the name's own.
    fs::create_directory(temp / "real");
    write_file_bytes(temp / "real" / "f", "f");
    fs::create_directory_symlink(temp / "real", temp / "up");
    EXPECT_EQ(read_whole_file(temp / "up" / "f", LinkAtName::Refuse), "f");
}

TEST(ReadWholeFile, FailsWithTheSystemsError) {
    TempFolder temp;
    fs::create_directory(temp / "folder");
    EXPECT_EQ(error_of(read_whole_file(temp / "missing")), std::errc::no_such_file_or_directory);
    // A directory fails with EISDIR rather than reading as empty.
    EXPECT_EQ(error_of(read_whole_file(temp / "folder")), std::errc::is_a_directory);
}

}  // namespace
}  // namespace quelm::testing
