/*
 * Tests the two-phase save used by downloads. prepare_download_part resolves and creates the
 * downloads folder through the app's known-folders port, cleans the name and picks a hidden
 * ".quelm-{pid}-{n}.part" path inside that folder. The transfer writes only to that part.
 * publish_download_part then gives the finished part the first name free at that moment and
 * returns it; discard_download_part removes it after a failure or cancel. The expected order is
 * prepare, write, then publish or discard, and no test lets an existing file be replaced.
 */
#include <gtest/gtest.h>

#include "services/download_parts.h"
#include "support/fakes/fake_app.h"
#include "support/fakes/fake_known_folders.h"
#include "support/file_bytes.h"
#include "support/temp_folder.h"

namespace quelm {
namespace {

namespace fs = std::filesystem;
using testing::folder_names;
using testing::read_file_bytes;
using testing::write_file_bytes;

// The downloads folder has a non-ASCII name, so every path check also covers non-ASCII folders.
class DownloadPartsTest : public ::testing::Test {
protected:
    // The app finds its folders only through this fake, so the wiring must be done before any
    // prepare call.
    void SetUp() override {
        folders.roaming_base = root / "config";
        folders.downloads = downloads;
        app.known_folders_port = &folders;
    }

    // What the engine does: creates the part, refusing to replace anything.
    static void engine_writes(const DownloadPart& part, std::string_view bytes) {
        // The part must not exist yet: prepare picks its path without creating the file, and the
        // engine creates it.
        ASSERT_FALSE(fs::exists(part.part));
        write_file_bytes(part.part, bytes);
    }

    testing::TempFolder root;
    fs::path downloads = root / "받은 파일";
    testing::FakeKnownFolders folders;
    testing::FakeApp app;
};

// "../보고서:1.pdf" becomes ".._보고서_1.pdf" once the slash and colon are replaced, and trimming the
// leading dots leaves "_보고서_1.pdf".
TEST_F(DownloadPartsTest, TheFileAppearsUnderItsCleanedFreeNameOnlyWhenWhole) {
    auto part = prepare_download_part(app, "../보고서:1.pdf");
    ASSERT_TRUE(part) << part.error();
    EXPECT_EQ(part->folder, downloads) << "the folder is resolved, and made";
    EXPECT_TRUE(fs::is_directory(downloads));
    EXPECT_EQ(part->part.parent_path(), downloads) << "the part is in the folder, so publishing is a link";
    // The leading dot keeps the unfinished part hidden under the usual listing rules.
    EXPECT_EQ(part->part.filename().string().front(), '.');
    EXPECT_EQ(part->name, "_보고서_1.pdf");

    engine_writes(*part, "first half");
    EXPECT_EQ(folder_names(downloads), std::vector<std::string>{part->part.filename().string()})
        << "nothing under the name while it is written";
    write_file_bytes(part->part, "whole file");
    // On success, publish answers with the final path.
    auto saved = publish_download_part(*part);
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(*saved, downloads / "_보고서_1.pdf");
    EXPECT_EQ(read_file_bytes(*saved), "whole file");
    EXPECT_EQ(folder_names(downloads), std::vector<std::string>{"_보고서_1.pdf"}) << "the part name is gone";
}

// The free name is chosen at publish time, not at prepare time. Both prepares ran while "a
// (1).jpg" was free, yet the second published gets (2) and the first gets (3), because (1) was
// taken meanwhile.
TEST_F(DownloadPartsTest, ANameTakenMeanwhileGetsTheNextFreeOneAndNothingIsReplaced) {
    fs::create_directories(downloads);
    write_file_bytes(downloads / "a.jpg", "the user's own");
    auto first = prepare_download_part(app, "a.jpg");
    auto second = prepare_download_part(app, "a.jpg");
    ASSERT_TRUE(first && second);
    // Both prepares run before either part is written, so only the counter in the part name keeps
    // them apart.
    EXPECT_NE(first->part, second->part) << "two downloads at once never share a part";
    engine_writes(*first, "one");
    engine_writes(*second, "two");
    // Someone takes the first free name while the transfers run.
    write_file_bytes(downloads / "a (1).jpg", "taken meanwhile");
    EXPECT_EQ(publish_download_part(*second), downloads / "a (2).jpg");
    EXPECT_EQ(publish_download_part(*first), downloads / "a (3).jpg");
    EXPECT_EQ(read_file_bytes(downloads / "a.jpg"), "the user's own");
    EXPECT_EQ(read_file_bytes(downloads / "a (1).jpg"), "taken meanwhile");
    EXPECT_EQ(read_file_bytes(downloads / "a (2).jpg"), "two");
    EXPECT_EQ(read_file_bytes(downloads / "a (3).jpg"), "one");
    // Four entries means no part file was left behind.
    EXPECT_EQ(folder_names(downloads).size(), 4u);
}

// After discard the folder is empty. Calling discard again on a part that is already gone must not
// fail.
TEST_F(DownloadPartsTest, AFailedOrCancelledTransferLeavesNothing) {
    auto part = prepare_download_part(app, "x.bin");
    ASSERT_TRUE(part);
    engine_writes(*part, "partial");
    discard_download_part(*part);
    EXPECT_TRUE(folder_names(downloads).empty());
    discard_download_part(*part);  // the engine may have removed it first

    // A part the engine never wrote cannot be published under the name.
    auto never = prepare_download_part(app, "y.bin");
    ASSERT_TRUE(never);
    auto published = publish_download_part(*never);
    ASSERT_FALSE(published);
    // Publishing a part that was never written fails with the system's text and creates no name.
    EXPECT_EQ(published.error(), "No such file or directory (os error 2)");
    EXPECT_TRUE(folder_names(downloads).empty());
}

// The test reads counter n from the first part name and takes n+1 with a file and n+2 with a
// dangling link. The next prepare must skip both and use n+3, and must leave the old file
// untouched.
TEST_F(DownloadPartsTest, PartNamesLeftByAKilledClientAreSteppedOver) {
    auto first = prepare_download_part(app, "a");
    ASSERT_TRUE(first);
    // The names come as ".quelm-{pid}-{n}.part": leave the next two behind.
    const std::string name = first->part.filename().string();
    const auto dash = name.rfind('-');
    const int n = std::stoi(name.substr(dash + 1));
    auto nth = [&](int i) { return downloads / (name.substr(0, dash + 1) + std::to_string(i) + ".part"); };
    write_file_bytes(nth(n + 1), "left behind");
    fs::create_symlink("/nowhere", nth(n + 2));
    auto next = prepare_download_part(app, "a");
    ASSERT_TRUE(next);
    EXPECT_EQ(next->part, nth(n + 3));
    EXPECT_EQ(read_file_bytes(nth(n + 1)), "left behind");
}

// A regular file stands where the folder should be, so creating the folder fails. The error
// carries a fixed prefix followed by the system's text.
TEST_F(DownloadPartsTest, TheFolderErrorIsPassedOn) {
    write_file_bytes(downloads, "not a folder");
    auto part = prepare_download_part(app, "a.jpg");
    ASSERT_FALSE(part);
    EXPECT_EQ(part.error(), "다운로드 폴더 생성 실패: Not a directory (os error 20)");
}

}  // namespace
}  // namespace quelm
