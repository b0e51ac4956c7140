/*
 * Tests show_download_toast against the NotifyRig fakes. It builds a silent toast with the escaped
 * file name, in both XML and record form, and hands it to the notifier. It plays the sound only
 * after the notifier reports success, and on click it asks the file manager to show the saved
 * item. The rig's log records the order of "show" and "sound". The app's use_count shows which
 * pending toasts still hold the application. In every case nothing may be written to stderr.
 */
#include "services/download_toast.h"

#include <fstream>

#include <gtest/gtest.h>

#include "support/temp_folder.h"
#include "unit/services/notify_rig.h"

namespace quelm::testing {
namespace {

class DownloadToast : public ::testing::Test {
protected:
    // Shows the toast and answers what stderr got (it must get nothing).
    std::string show(const std::filesystem::path& target, const std::string& name) {
        ::testing::internal::CaptureStderr();
        show_download_toast(rig.app, target, name);
        return ::testing::internal::GetCapturedStderr();
    }

    NotifyRig rig;
    TempFolder temp;
};

// All of <, >, & and " in the name are escaped in the XML text, while body_lines keeps the name as
// given. The XML asks for silent audio and the record says silent with no sound, because the rig
// plays the sound separately. Neither tag nor group is set.
TEST_F(DownloadToast, IsASilentToastWithTheEscapedName) {
    show(temp.path() / "a.txt", "<report> & \"notes\".txt");
    ASSERT_EQ(rig.notifier.shown.size(), 1u);
    auto& request = rig.notifier.shown[0].request;
    EXPECT_EQ(request.xml,
              R"(<toast><visual><binding template="ToastGeneric"><text>다운로드 완료</text>)"
              R"(<text>&lt;report&gt; &amp; &quot;notes&quot;.txt</text></binding></visual><audio silent="true"/></toast>)");
    EXPECT_EQ(request.app_id, "com.quelm.app");
    EXPECT_EQ(request.app_name, "quelm");
    EXPECT_FALSE(request.toast.tag);
    EXPECT_FALSE(request.toast.group);

    // The notifier gets the toast as a record too.
    EXPECT_EQ(request.toast.title, "다운로드 완료");
    EXPECT_EQ(request.toast.body_lines, std::vector<std::string>{"<report> & \"notes\".txt"});
    EXPECT_FALSE(request.toast.image_url);
    EXPECT_TRUE(request.toast.silent);
    EXPECT_EQ(request.toast.sound, ToastSound::none);
}

// After a failed show the log holds only "show". The notifier keeps no failed toast, and the sound
// count stays at the single play of the first call.
TEST_F(DownloadToast, PlaysTheSoundOnlyAfterASuccessfulShow) {
    show(temp.path() / "a.txt", "a.txt");
    EXPECT_EQ(rig.log.entries, (std::vector<std::string>{"show", "sound"}));

    rig.log.entries.clear();
    rig.notifier.failure = "no server (0x80DB0002)";
    EXPECT_EQ(show(temp.path() / "b.txt", "b.txt"), "");
    EXPECT_EQ(rig.log.entries, (std::vector<std::string>{"show"}));
    // Nothing of the failed toast is kept.
    EXPECT_EQ(rig.notifier.shown.size(), 1u);
    EXPECT_EQ(rig.sound.plays, 1);
}

// hold_answers keeps the notifier's answers back until answer_all, so no sound may play before
// then. The failure set before the second show means only the first toast, once answered, plays
// its sound. use_count 2 is the rig's own reference plus the one the shown toast's click handler
// holds.
TEST_F(DownloadToast, TheSoundWaitsForTheDesktopsAnswer) {
    rig.notifier.hold_answers = true;
    show(temp.path() / "a.txt", "a.txt");
    rig.notifier.failure = "Timeout was reached (0x80DB0018)";
    show(temp.path() / "b.txt", "b.txt");
    EXPECT_EQ(rig.log.entries, (std::vector<std::string>{"show", "show"}));
    rig.notifier.answer_all();
    // The shown one plays, the failed one does not.
    EXPECT_EQ(rig.log.entries, (std::vector<std::string>{"show", "show", "sound"}));
    ASSERT_EQ(rig.notifier.shown.size(), 1u);
    EXPECT_FALSE(rig.notifier.shown[0].alive.expired());
    EXPECT_EQ(rig.app.use_count(), 2) << "only the shown toast's click keeps the application";
}

// A failed toast releases its click handler, so only the rig's reference remains.
TEST_F(DownloadToast, AFailedShowKeepsNoCopyOfTheApplication) {
    rig.notifier.failure = "no server (0x80DB0002)";
    show(temp.path() / "a.txt", "a.txt");
    EXPECT_EQ(rig.app.use_count(), 1);
}

// The target is resolved to its canonical path when the toast is shown. A file leads to
// show_item_selected and a directory to show_folder. A target that does not exist is passed on as
// given, with show_item_selected. Moving things between show and click proves the click uses what
// was stored at show time. The click's startup id is passed to the file manager.
TEST_F(DownloadToast, TheClickShowsTheTargetAsItWasAtShowTime) {
    auto folder = temp.path() / "saved";
    std::filesystem::create_directories(folder / "sub");
    auto file = folder / "report.pdf";
    std::ofstream(file) << "x";
    std::filesystem::create_symlink(folder, temp.path() / "link");
    auto real_file = std::filesystem::canonical(file);
    auto real_folder = std::filesystem::canonical(folder / "sub");

    struct Case {
        std::filesystem::path target;
        std::string method;
        std::filesystem::path path;
    } cases[] = {
        {file, "show_item_selected", real_file},
        // Links and dots resolved, as the final path.
        {temp.path() / "link" / "." / "report.pdf", "show_item_selected", real_file},
        {folder / "sub", "show_folder", real_folder},
        {temp.path() / "link" / "sub", "show_folder", real_folder},
        // Nothing there: the path as it was passed, not a folder.
        {temp.path() / "missing" / "x.bin", "show_item_selected", temp.path() / "missing" / "x.bin"},
    };
    for (auto& c : cases) {
        rig.notifier.shown.clear();
        rig.file_manager.calls.clear();
        show(c.target, "name");
        ASSERT_EQ(rig.notifier.shown.size(), 1u);
        // Moving the file away afterwards changes nothing for the click.
        std::filesystem::rename(file, temp.path() / "moved.pdf");
        std::filesystem::rename(folder / "sub", temp.path() / "moved-sub");
        ASSERT_TRUE(rig.notifier.click(0, "startup-7"));
        std::filesystem::rename(temp.path() / "moved.pdf", file);
        std::filesystem::rename(temp.path() / "moved-sub", folder / "sub");

        ASSERT_EQ(rig.file_manager.calls.size(), 1u) << c.target;
        EXPECT_EQ(rig.file_manager.calls[0].method, c.method) << c.target;
        EXPECT_EQ(rig.file_manager.calls[0].path, c.path) << c.target;
        EXPECT_EQ(rig.file_manager.calls[0].startup_id, "startup-7");
    }
}

// A 1 MiB name ending in a byte outside UTF-8, and targets that are empty, relative, not UTF-8 or
// the root: each is still shown once, and nothing is printed.
TEST_F(DownloadToast, OddNamesAndPathsNeverFailLoudly) {
    std::string long_name(1 << 20, 'n');
    const std::filesystem::path targets[] = {"", "relative/file", std::string("/tmp/\xff\xfe") + "bad", "/"};
    for (auto& target : targets) EXPECT_EQ(show(target, long_name + "\xff"), "");
    EXPECT_EQ(rig.notifier.shown.size(), std::size(targets));
}

// The added \x01 is a character XML 1.0 cannot hold, so loading fails before the notifier is
// called. There is no log entry, no sound and no extra reference to the application.
TEST_F(DownloadToast, ANameTheXmlCannotHoldShowsNothingAndStaysSilent) {
    // The XML does not load: the notifier is not asked and no sound plays.
    for (auto& target : {temp.path() / "a.txt", std::filesystem::path("/")})
        EXPECT_EQ(show(target, std::string(1 << 20, 'n') + "\x01\xff"), "");
    EXPECT_TRUE(rig.log.entries.empty());
    EXPECT_EQ(rig.sound.plays, 0);
    EXPECT_EQ(rig.app.use_count(), 1);
}

}  // namespace
}  // namespace quelm::testing
