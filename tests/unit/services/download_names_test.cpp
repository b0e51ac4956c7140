/*
 * Tests the naming helpers a download uses before it writes anything. sanitize_file_name turns any
 * sent name into a single folder entry, and shorten_file_name cuts it to MAX_FILE_NAME_BYTES on
 * character boundaries. unique_download_path picks the first free numbered variant in a real
 * temporary folder, falling back to a clock value from unix_epoch_millis when the numbers run out.
 * Each table row pairs an input with the exact expected output. The last numbered-path test joins
 * shortening and numbering, because a numbered form of an already shortened name must still fit
 * the limit.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "services/download_names.h"
#include "support/file_bytes.h"
#include "support/match_numbers.h"
#include "support/temp_folder.h"

namespace quelm {
namespace {

using testing::TempFolder;
using testing::write_file_bytes;

// One table row: the name as sent, and the exact name sanitize_file_name must return for it.
struct SanitizeCase {
    std::string input;
    std::string expected;
};

// The rows expect several rules. Names that are empty, blank or made only of dots become
// "quelm-media". Each separator, reserved punctuation mark or C0/C1 control becomes one
// underscore, and this happens before spaces and dots are trimmed from both ends. A tab is
// replaced, not trimmed. Worked case: "../../etc/passwd" becomes ".._.._etc_passwd" once the
// slashes are replaced, and trimming its leading dots leaves "_.._etc_passwd".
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
        // A name of dots alone would be the folder itself or its parent.
        {". . .", "quelm-media"},
        {". .. .", "quelm-media"},
        {"\u3000.\u00a0..\u00a0.", "quelm-media"},
        {". ... .", "..."},
        {"보고서 최종.pdf", "보고서 최종.pdf"},
        {"😀.png", "😀.png"},
    };
    // The input is streamed on failure, so a failing row names itself among the others.
    for (const auto& c : cases) EXPECT_EQ(sanitize_file_name(c.input), c.expected) << "input: " << c.input;
}

// Every name in existing is created as a file before the call; expected is relative to the folder.
struct FreePathCase {
    std::vector<std::string> existing;
    std::string name;
    std::string expected;
};

// The number goes before the last extension, so "archive.tar.gz" becomes "archive.tar (1).gz", and
// the lowest free number wins, gaps included. A trailing dot is dropped, so "notes." becomes
// "notes (1)". A leading dot alone is no extension, so ".bashrc" becomes ".bashrc (1)". For "..x"
// the stem is "." and the extension ".x". The rows expect "(1)" on the fallback name even in an
// empty folder.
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
        // A fresh folder per row, so files made for one row never take names from the next.
        TempFolder folder;
        for (const auto& name : c.existing) write_file_bytes(folder / name, "user's file");
        EXPECT_EQ(unique_download_path(folder.path(), c.name), folder / c.expected) << "name: " << c.name;
    }
}

// A directory and a dangling symlink both count as taken, so the check must look at the entry
// itself. Checking whether a link's target exists would call the dangling link free and pick "a
// (1).jpg".
TEST(UniqueDownloadPath, CountsFoldersAndDanglingLinksAsTaken) {
    TempFolder folder;
    std::filesystem::create_directory(folder / "a.jpg");
    std::filesystem::create_symlink(folder / "nowhere", folder / "a (1).jpg");
    EXPECT_EQ(unique_download_path(folder.path(), "a.jpg"), folder / "a (2).jpg");
}

// The test takes report.pdf and every numbered name from 1 to 9999, so the only way left is the
// clock fallback "<millis>-report.pdf".
TEST(UniqueDownloadPath, FallsBackToTheClockWhenAllNumbersAreTaken) {
    TempFolder folder;
    write_file_bytes(folder / "report.pdf", "");
    for (int i = 1; i <= 9999; ++i) write_file_bytes(folder / ("report (" + std::to_string(i) + ").pdf"), "");

    // Reading the clock just before and just after the call brackets the millisecond value the
    // name must hold.
    auto before = unix_epoch_millis(std::chrono::system_clock::now());
    auto path = unique_download_path(folder.path(), "report.pdf");
    auto after = unix_epoch_millis(std::chrono::system_clock::now());

    EXPECT_EQ(path.parent_path(), folder.path());
    // The pattern expects a number followed by "-report.pdf"; its first match is the millisecond
    // count.
    auto numbers = testing::match_numbers(path.filename().string(), "#-report.pdf");
    ASSERT_TRUE(numbers) << path;
    auto millis = (*numbers)[0];
    EXPECT_GE(millis, before);
    EXPECT_LE(millis, after);
}

// Counts UTF-8 characters by skipping continuation bytes (10xxxxxx). For example, "가" is three
// bytes but counts once.
std::size_t utf8_characters(const std::string& text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

std::string repeat(const std::string& piece, std::size_t times) {
    std::string text;
    for (std::size_t i = 0; i < times; ++i) text += piece;
    return text;
}

// These rows use the 255-byte limit that the 251 + ".pdf" row shows. With 85 syllables and ".pdf"
// (259 bytes), the stem may use 251 bytes, which holds 83 syllables (249 bytes); 84 would take
// 252. Seventy emoji and ".png" keep 62 emoji (248 bytes). Ninety syllables with no extension keep
// 85 (255 bytes). An extension over the budget is cut from the end like any text. A leading dot
// stays in front: "." plus 84 syllables is 253 bytes.
TEST(ShortenFileName, CutsLongNamesBetweenCharactersAndKeepsTheExtension) {
    const std::string syllable = "가";  // three bytes
    struct Case {
        const char* what;
        std::string name;
        std::string expected;
    };
    const Case cases[] = {
        {"fits", "report.pdf", "report.pdf"},
        {"255 bytes exactly", repeat("a", 251) + ".pdf", repeat("a", 251) + ".pdf"},
        {"85 syllables and .pdf (259 bytes)", repeat(syllable, 85) + ".pdf", repeat(syllable, 83) + ".pdf"},
        {"one byte over", repeat("a", 252) + ".pdf", repeat("a", 251) + ".pdf"},
        {"four-byte characters", repeat("😀", 70) + ".png", repeat("😀", 62) + ".png"},
        {"no extension", repeat(syllable, 90), repeat(syllable, 85)},
        {"an extension too long to keep", "a." + repeat("b", 300), "a." + repeat("b", 253)},
        {"a leading dot is no extension", "." + repeat(syllable, 90), "." + repeat(syllable, 84)},
    };
    for (const auto& c : cases) {
        auto shortened = shorten_file_name(c.name);
        EXPECT_EQ(shortened, c.expected) << c.what;
        // Whatever the row, the result must fit the limit.
        EXPECT_LE(shortened.size(), MAX_FILE_NAME_BYTES) << c.what;
    }
}

// The shortened name is 83 syllables and ".pdf" (253 bytes), so adding " (1)" would reach 257. The
// stem must drop one syllable: 246 + 4 + 4 = 254 bytes, which is 82 characters plus the 8 of "
// (1).pdf".
TEST(UniqueDownloadPath, NumberedNamesOfALongNameStayWithinTheLimit) {
    TempFolder folder;
    auto name = shorten_file_name(repeat("가", 85) + ".pdf");
    write_file_bytes(folder / name, "user's file");
    auto path = unique_download_path(folder.path(), name);
    auto picked = path.filename().string();
    EXPECT_LE(picked.size(), MAX_FILE_NAME_BYTES);
    EXPECT_TRUE(picked.ends_with(" (1).pdf")) << picked;
    EXPECT_EQ(utf8_characters(picked), 82u + 8u);  // whole syllables only
    // Writing to the picked path shows the filesystem accepts a name of that length.
    write_file_bytes(path, "second");  // the name is one the system takes
}

// Sub-millisecond parts are truncated, so 1,999,999 µs gives 1999, and times before the epoch give
// 0 rather than wrapping.
TEST(UnixEpochMillis, CountsWholeMillisecondsAndZeroBefore1970) {
    using namespace std::chrono;
    auto epoch = system_clock::time_point{};
    EXPECT_EQ(unix_epoch_millis(epoch + milliseconds(123)), 123u);
    EXPECT_EQ(unix_epoch_millis(epoch + microseconds(1'999'999)), 1999u);
    EXPECT_EQ(unix_epoch_millis(epoch - seconds(1)), 0u);
}

}  // namespace
}  // namespace quelm
