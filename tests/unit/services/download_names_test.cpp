#include <gtest/gtest.h>

#include "services/download_names.h"
#include "support/file_bytes.h"
#include "support/match_numbers.h"
#include "support/temp_folder.h"

namespace quelm {
namespace {

using testing::TempFolder;
using testing::write_file_bytes;

struct SanitizeCase {
    std::string input;
    std::string expected;
};

TEST(SanitizeFileName, CleansTheCasesThatMatter) {
    const SanitizeCase cases[] = {
        {"", "quelm-media"},
        {"...", "quelm-media"},
        {"   ", "quelm-media"},
        {"\u00a0.\u3000", "quelm-media"},
        {"photo.jpg", "photo.jpg"},
        {"a:b.jpg", "a_b.jpg"},
        {"a/b:c?d", "a_b_c_d"},
        {"\"*/:<>?\\|", "_________"},
        {"../../etc/passwd", "_.._etc_passwd"},
        {"\tname", "_name"},
        {" name", "name"},
        {"\x01\x1f\x7f", "___"},
        {"\u0080x\u0085y\u009f", "_x_y_"},  // C1 controls, NEL included, are replaced before any trim
        {"\u00a0name\u3000", "name"},
        {"\u200bname\u2060", "\u200bname\u2060"},  // format characters are not white space
        {" .report.pdf. ", "report.pdf"},
        {". . x", ". x"},
        {". . .", "."},
        {"보고서 최종.pdf", "보고서 최종.pdf"},
        {"😀.png", "😀.png"},
    };
    for (const auto& c : cases) EXPECT_EQ(sanitize_file_name(c.input), c.expected) << "input: " << c.input;
}

struct FreePathCase {
    std::vector<std::string> existing;
    std::string name;
    std::string expected;
};

TEST(UniqueDownloadPath, PicksTheFirstFreeName) {
    const FreePathCase cases[] = {
        {{}, "report.pdf", "report.pdf"},
        {{"report.pdf"}, "report.pdf", "report (1).pdf"},
        {{"report.pdf", "report (1).pdf"}, "report.pdf", "report (2).pdf"},
        {{"report.pdf", "report (2).pdf"}, "report.pdf", "report (1).pdf"},
        {{"archive.tar.gz"}, "archive.tar.gz", "archive.tar (1).gz"},
        {{"README"}, "README", "README (1)"},
        {{"notes."}, "notes.", "notes (1)"},
        {{".bashrc"}, ".bashrc", ".bashrc (1)"},
        {{"..x"}, "..x", ". (1).x"},
        {{}, ".", "quelm-media (1)"},  // "." and ".." name the folders themselves
        {{}, "..", "quelm-media (1)"},
    };
    for (const auto& c : cases) {
        TempFolder folder;
        for (const auto& name : c.existing) write_file_bytes(folder / name, "user's file");
        EXPECT_EQ(unique_download_path(folder.path(), c.name), folder / c.expected) << "name: " << c.name;
    }
}

TEST(UniqueDownloadPath, CountsFoldersAndDanglingLinksAsTaken) {
    TempFolder folder;
    std::filesystem::create_directory(folder / "a.jpg");
    std::filesystem::create_symlink(folder / "nowhere", folder / "a (1).jpg");
    EXPECT_EQ(unique_download_path(folder.path(), "a.jpg"), folder / "a (2).jpg");
}

TEST(UniqueDownloadPath, FallsBackToTheClockWhenAllNumbersAreTaken) {
    TempFolder folder;
    write_file_bytes(folder / "report.pdf", "");
    for (int i = 1; i <= 9999; ++i) write_file_bytes(folder / ("report (" + std::to_string(i) + ").pdf"), "");

    auto before = unix_epoch_millis(std::chrono::system_clock::now());
    auto path = unique_download_path(folder.path(), "report.pdf");
    auto after = unix_epoch_millis(std::chrono::system_clock::now());

    EXPECT_EQ(path.parent_path(), folder.path());
    auto numbers = testing::match_numbers(path.filename().string(), "#-report.pdf");
    ASSERT_TRUE(numbers) << path;
    auto millis = (*numbers)[0];
    EXPECT_GE(millis, before);
    EXPECT_LE(millis, after);
}

TEST(UnixEpochMillis, CountsWholeMillisecondsAndZeroBefore1970) {
    using namespace std::chrono;
    auto epoch = system_clock::time_point{};
    EXPECT_EQ(unix_epoch_millis(epoch + milliseconds(123)), 123u);
    EXPECT_EQ(unix_epoch_millis(epoch + microseconds(1'999'999)), 1999u);
    EXPECT_EQ(unix_epoch_millis(epoch - seconds(1)), 0u);
}

}  // namespace
}  // namespace quelm
