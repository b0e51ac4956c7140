/*
 * Tests three writers, each returning an error code that is empty on success. write_file creates
 * or truncates. write_new_file only ever makes a new file with the given mode and removes it if
 * writing fails. replace_file swaps in the whole new content without leaving extra files.
 */
#include "base/write_file.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/file_bytes.h"
#include "support/file_size_limit.h"
#include "support/temp_folder.h"

namespace quelm::testing {
namespace {

namespace fs = std::filesystem;

TEST(WriteFile, CreatesOrTruncates) {
    TempFolder temp;
    ASSERT_FALSE(write_file(temp / "a", "first, longer"));
    // A shorter second write with a NUL in it must leave exactly those 4 bytes.
    ASSERT_FALSE(write_file(temp / "a", std::string("se\0c", 4)));
    EXPECT_EQ(read_file_bytes(temp / "a"), std::string("se\0c", 4));
    EXPECT_EQ(write_file(temp / "missing" / "a", "x"), std::errc::no_such_file_or_directory);
}

TEST(WriteNewFile, WritesAFileOfItsOwnWithTheModeGiven) {
    TempFolder temp;
    // Fixing the umask makes the resulting modes predictable; it is restored before any assertion
    // can return early.
    auto old_mask = ::umask(022);
    auto shared = write_new_file(temp / "shared", "bytes");
    auto own = write_new_file(temp / "own", "", fs::perms::owner_read | fs::perms::owner_write);
    ::umask(old_mask);
    ASSERT_FALSE(shared) << shared.message();
    ASSERT_FALSE(own) << own.message();
    EXPECT_EQ(read_file_bytes(temp / "shared"), "bytes");
    // Under umask 022 the default mode comes out 0644, while owner read and write gives 0600.
    EXPECT_EQ(fs::status(temp / "shared").permissions(), static_cast<fs::perms>(0644));
    EXPECT_EQ(fs::status(temp / "own").permissions(), static_cast<fs::perms>(0600));
    EXPECT_EQ(fs::file_size(temp / "own"), 0u);
}

TEST(WriteNewFile, NeverWritesIntoWhatStandsAtTheName) {
    TempFolder temp;
    write_file_bytes(temp / "file", "user's own");
    fs::create_directory(temp / "folder");
    // A link planted at the name, to a file that exists or to one that does not.
    fs::create_symlink(temp / "file", temp / "link");
    fs::create_symlink(temp / "elsewhere", temp / "dangling");
    // Each name, even a dangling link, counts as taken: the existing file keeps its bytes and the
    // link's target is not created.
    for (auto name : {"file", "folder", "link", "dangling"})
        EXPECT_EQ(write_new_file(temp / name, "planted"), std::errc::file_exists) << name;
    EXPECT_EQ(read_file_bytes(temp / "file"), "user's own");
    EXPECT_FALSE(fs::exists(temp / "elsewhere"));
}

TEST(WriteNewFile, AWriteThatFailsHalfwayRemovesItsFile) {
    TempFolder temp;
    std::error_code big;
    with_file_size_limit(4096, [&] { big = write_new_file(temp / "big", std::string(64 * 1024, 'x')); });

    EXPECT_EQ(big, std::errc::file_too_large);
    // symlink_status is used so that nothing at all, not even a link, may be left at the name.
    EXPECT_FALSE(fs::exists(fs::symlink_status(temp / "big")));
}

TEST(ReplaceFile, ReplacesTheWholeFileAndLeavesNoSiblingBehind) {
    TempFolder temp;
    write_file_bytes(temp / "setting", "a much longer old value");
    ASSERT_FALSE(replace_file(temp / "setting", "new"));
    ASSERT_FALSE(replace_file(temp / "fresh", "made"));
    EXPECT_EQ(read_file_bytes(temp / "setting"), "new");
    EXPECT_EQ(read_file_bytes(temp / "fresh"), "made");
    // Exactly two entries means no temporary file remained beside them.
    EXPECT_EQ(std::distance(fs::directory_iterator(temp.path()), fs::directory_iterator()), 2);
}

TEST(ReplaceFile, AFailedReplacementKeepsTheOldFile) {
    TempFolder temp;
    write_file_bytes(temp / "setting", "old");
    std::error_code big;
    with_file_size_limit(4096, [&] { big = replace_file(temp / "setting", std::string(64 * 1024, 'x')); });
    EXPECT_EQ(big, std::errc::file_too_large);
    EXPECT_EQ(read_file_bytes(temp / "setting"), "old");
    // One entry: the failed attempt left nothing else in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(temp.path()), fs::directory_iterator()), 1);
    EXPECT_EQ(replace_file(temp / "missing" / "setting", "x"), std::errc::no_such_file_or_directory);
}

}  // namespace
}  // namespace quelm::testing
