/*
 * Exercises the download folder commands: resolving, getting, resetting, saving and choosing the
 * folder. The folder is read from a one-line setting file in the roaming config folder, and when
 * that setting is unusable a default is used. The default comes from the Downloads known folder,
 * then USERPROFILE's Downloads, then the profile's Downloads, and it is created when missing.
 * Choosing opens the picker from posted main-thread work and saves the pick in a separate task.
 * Several tests therefore use apps that queue, hold, drop or throw on that work, to pin exactly
 * one answer and its text.
 */
#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <thread>

#include "services/download_dir.h"
#include "support/answer_log.h"
#include "support/fakes/fake_app.h"
#include "support/fakes/fake_folder_picker.h"
#include "support/fakes/fake_known_folders.h"
#include "support/file_bytes.h"
#include "support/match_numbers.h"
#include "support/temp_folder.h"

namespace quelm {
namespace {

namespace fs = std::filesystem;
using testing::read_file_bytes;
using testing::write_file_bytes;

// The fixture sets every base folder under one root and makes the folder a usable setting will
// point at; Downloads itself is left to the command to create.
class DownloadDirTest : public ::testing::Test {
protected:
    void SetUp() override {
        folders.roaming_base = root / "config";
        folders.local_base = root / "data";
        folders.downloads = root / "Downloads";
        folders.profile = root / "home";
        app->known_folders_port = &folders;
        app->folder_picker_port = &picker;
        fs::create_directory(saved);
    }

    // The setting sits in a folder named by the app id under the roaming base; the fake joins that
    // id below roaming_base.
    fs::path setting() const { return root / "config" / "com.quelm.app" / "download-dir.txt"; }
    // The command's one answer, with the main thread and the tasks inline.
    ChosenDownloadDir choose(const std::shared_ptr<testing::FakeApp>& on) {
        testing::AnswerLog<ChosenDownloadDir> log;
        choose_download_dir(on, log.recorder());
        return log.only();
    }
    // Creates the config folder first, since the setting can only be planted where a save would
    // put it.
    void write_setting(std::string_view text) {
        fs::create_directories(setting().parent_path());
        write_file_bytes(setting(), text);
    }

    testing::TempFolder root;
    fs::path saved = root / "chosen";
    testing::FakeKnownFolders folders;
    testing::FakeFolderPicker picker;
    std::shared_ptr<testing::InlineMainApp> app = std::make_shared<testing::InlineMainApp>();
};

TEST_F(DownloadDirTest, UsesTheSavedFolderOnlyWhenTheSettingNamesAnExistingFolder) {
    // A real folder whose name holds a byte that is not valid UTF-8; the setting naming it must
    // still be refused.
    fs::create_directory(root / "bad\xff");
    write_file_bytes(root / "plain-file", "");
    const std::string s = saved.string();
    struct Case {
        const char* what;
        std::optional<std::string> setting;  // none: no file
        bool uses_saved;
    };
    // The text is trimmed of Unicode white space, including U+3000 and U+00A0, but a leading
    // byte-order mark is not trimmed. A second line, a missing path, a plain file or text that is
    // not UTF-8 all fall back to the default.
    const Case cases[] = {
        {"no file", std::nullopt, false},
        {"empty", "", false},
        {"white space only", " \r\n\t\u3000", false},
        {"path and a line end", s + "\n", true},
        {"path in Unicode white space", "\u3000" + s + "\u00a0\r\n", true},
        {"path alone", s, true},
        {"byte-order mark", "\uFEFF" + s, false},
        {"a second line", s + "\nsecond", false},
        {"missing folder", (root / "missing").string(), false},
        {"a file, not a folder", (root / "plain-file").string(), false},
        {"not UTF-8, though the folder exists", (root / "bad\xff").string(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(root / "Downloads");
        fs::remove(setting());
        if (c.setting) write_setting(*c.setting);

        auto folder = resolve_download_dir(*app);
        ASSERT_TRUE(folder) << folder.error();
        EXPECT_EQ(*folder, c.uses_saved ? saved : root / "Downloads");
        EXPECT_TRUE(fs::is_directory(*folder));
        if (c.setting) {
            EXPECT_EQ(read_file_bytes(setting()), *c.setting);  // never rewritten
        }
    }
}

// With no Downloads known folder, USERPROFILE plus "Downloads" is used and created.
TEST_F(DownloadDirTest, FallsBackFromDownloadsToUserProfileToProfile) {
    folders.downloads.reset();
    folders.environment["USERPROFILE"] = (root / "winprofile").string();
    EXPECT_EQ(resolve_download_dir(*app), root / "winprofile" / "Downloads");
    EXPECT_TRUE(fs::is_directory(root / "winprofile" / "Downloads"));

    // With the variable gone, the profile folder plus "Downloads" is the next choice.
    folders.environment.clear();
    EXPECT_EQ(resolve_download_dir(*app), root / "home" / "Downloads");

    // With no default at all even a usable saved folder is refused.
    folders.profile.reset();
    write_setting(saved.string());
    EXPECT_EQ(resolve_download_dir(*app), std::unexpected(std::string("기본 다운로드 폴더 조회 실패: unknown path")));
    EXPECT_EQ(get_download_dir(*app), std::unexpected(std::string("기본 다운로드 폴더 조회 실패: unknown path")));
}

// Without a config folder the setting cannot be found, so get answers the default, and reset
// succeeds with nothing to delete.
TEST_F(DownloadDirTest, WithoutAConfigurationFolderTheDefaultApplies) {
    write_setting(saved.string());
    folders.roaming_base.reset();
    EXPECT_EQ(get_download_dir(*app), (root / "Downloads").string());
    EXPECT_EQ(reset_download_dir(*app), (root / "Downloads").string());
}

TEST_F(DownloadDirTest, ReportsAFolderThatCannotBeCreated) {
    // Downloads is placed under a plain file, so creating it fails, and the error ends with the
    // system's " (os error N)".
    write_file_bytes(root / "occupied", "");
    folders.downloads = root / "occupied" / "Downloads";
    auto folder = get_download_dir(*app);
    ASSERT_FALSE(folder);
    EXPECT_TRUE(folder.error().starts_with("다운로드 폴더 생성 실패: ")) << folder.error();
    EXPECT_TRUE(testing::ends_with_os_error(folder.error())) << folder.error();
}

TEST_F(DownloadDirTest, AnswersThePathAsLossyText) {
    // A path byte that is not UTF-8 comes back as U+FFFD in the answered text.
    folders.downloads = root / "dl\xff";
    EXPECT_EQ(get_download_dir(*app), (root / "dl\uFFFD").string());
}

// Reset removes the setting and answers the default; a second reset with no file left still
// succeeds.
TEST_F(DownloadDirTest, ResetDeletesTheSettingAndAnswersTheDefault) {
    write_setting(saved.string());
    EXPECT_EQ(get_download_dir(*app), saved.string());
    EXPECT_EQ(reset_download_dir(*app), (root / "Downloads").string());
    EXPECT_FALSE(fs::exists(setting()));
    EXPECT_EQ(reset_download_dir(*app), (root / "Downloads").string());  // no file: no error
}

// The picker gives both a path and a URL, and the path is used. The picked folder is created and
// its text saved and answered.
TEST_F(DownloadDirTest, ChooseSavesThePickedFolderAndAnswersItsText) {
    auto picked = root / "picked" / "sub";
    picker.choice = PickedFolder{picked, "file://" + picked.string()};
    auto answer = choose(app);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, picked.string());
    EXPECT_TRUE(fs::is_directory(picked));
    EXPECT_EQ(read_file_bytes(setting()), picked.string());  // no line end
    EXPECT_EQ(get_download_dir(*app), picked.string());
    // Only the setting is left in its folder, so no helper file stays behind after the save.
    EXPECT_EQ(testing::folder_names(setting().parent_path()), std::vector<std::string>{"download-dir.txt"});
}

// A cancel answers null without an error, a URL with no path fails to convert, and an uncreatable
// folder fails. In every case the old setting survives and the picker opened once per call.
TEST_F(DownloadDirTest, ChooseLeavesTheSettingAloneWhenNothingUsableWasPicked) {
    write_setting("previous");
    write_file_bytes(root / "occupied", "");
    struct Case {
        const char* what;
        std::optional<PickedFolder> choice;
        std::optional<std::string> error;  // none: answered null
    };
    const Case cases[] = {
        {"cancelled", std::nullopt, std::nullopt},
        {"a URL without a path", PickedFolder{std::nullopt, "smb://server/share"}, "경로 변환 실패"},
        {"a folder that cannot be created", PickedFolder{root / "occupied" / "sub", ""}, "다운로드 폴더 생성 실패: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        picker.choice = c.choice;
        auto answer = choose(app);
        if (c.error) {
            ASSERT_FALSE(answer);
            EXPECT_TRUE(answer.error().starts_with(*c.error)) << answer.error();
        } else {
            ASSERT_TRUE(answer) << answer.error();
            EXPECT_EQ(*answer, std::nullopt);
        }
        EXPECT_EQ(read_file_bytes(setting()), "previous");
    }
    EXPECT_EQ(picker.opened, 3);
}

// Each save step has its own error prefix: finding the config folder, creating it (here blocked by
// a plain file), and writing the setting.
TEST_F(DownloadDirTest, SaveReportsEachFailingStep) {
    picker.choice = PickedFolder{saved, ""};

    folders.roaming_base.reset();
    EXPECT_EQ(choose(app), std::unexpected(std::string("설정 폴더 조회 실패: unknown path")));

    write_file_bytes(root / "config-file", "");
    folders.roaming_base = root / "config-file";
    auto answer = choose(app);
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().starts_with("설정 폴더 생성 실패: ")) << answer.error();

    // A folder in the setting's place cannot be replaced by the file.
    folders.roaming_base = root / "config";
    // A folder occupies the setting's path, so the write fails with the system's text and no
    // helper file is left beside it.
    fs::create_directories(setting() / "inside");
    answer = choose(app);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "다운로드 폴더 설정 저장 실패: Is a directory (os error 21)");
    EXPECT_EQ(testing::folder_names(setting().parent_path()), std::vector<std::string>{"download-dir.txt"});
}

// The picker's task ends without an answer: dropped unrun, or by an exception.
class DroppingApp : public testing::FakeApp {
public:
    void post_to_main(std::function<void()>) override {}
};
// The posted work throws instead of running, which the command reports as a task that failed with
// the exception's message.
class ThrowingApp : public testing::FakeApp {
public:
    void post_to_main(std::function<void()>) override { throw std::runtime_error("boom"); }
};

// A dropped task answers "task N was cancelled" and a thrown exception adds its message.
// match_numbers needs the whole text to match.
TEST_F(DownloadDirTest, ChooseAnswersTheRunTimesTextWhenThePickerTaskFails) {
    auto dropping = std::make_shared<DroppingApp>();
    auto answer = choose(dropping);
    ASSERT_FALSE(answer);
    EXPECT_TRUE(testing::match_numbers(answer.error(), "task # was cancelled")) << answer.error();

    auto throwing = std::make_shared<ThrowingApp>();
    answer = choose(throwing);
    ASSERT_FALSE(answer);
    EXPECT_TRUE(testing::match_numbers(answer.error(), "task # panicked with message \"boom\"")) << answer.error();

    // The picker itself throws on the main thread.
    class ThrowingPicker : public FolderPicker {
    public:
        // A thrown int carries no message, so the answer is just "task N panicked" with nothing
        // after it.
        void open(std::function<void(std::optional<PickedFolder>)>) override { throw 7; }
    } throwing_picker;
    app->folder_picker_port = &throwing_picker;
    answer = choose(app);
    ASSERT_FALSE(answer);
    EXPECT_TRUE(testing::match_numbers(answer.error(), "task # panicked")) << answer.error();
}

// While the picker is open the main thread keeps serving and no task is
// held; the answer starts the saving task, which answers once.
TEST_F(DownloadDirTest, ChooseWaitsForThePickerWithoutHoldingAThread) {
    // This app queues main-thread work, and hold_tasks keeps tasks unrun until run_held_tasks; the
    // held picker keeps its dialog open.
    auto queued = std::make_shared<testing::FakeApp>();
    queued->known_folders_port = &folders;
    queued->folder_picker_port = &picker;
    queued->hold_tasks = true;
    picker.hold = true;
    testing::AnswerLog<ChosenDownloadDir> log;

    choose_download_dir(queued, log.recorder());
    EXPECT_EQ(picker.opened, 0);  // opened on the main thread, not the caller's
    // Running the posted work opens the dialog without blocking the queue.
    queued->run_posted();
    ASSERT_EQ(picker.open_dialogs.size(), 1u);

    bool other_work_ran = false;
    // Other main-thread work still runs while the dialog is open, and no held task is waiting on
    // it.
    queued->post_to_main([&] { other_work_ran = true; });
    queued->run_posted();
    EXPECT_TRUE(other_work_ran);
    queued->run_held_tasks();
    EXPECT_TRUE(log.answers().empty());

    auto picked = root / "picked";
    // Closing the dialog only starts the saving task, so nothing is written or answered until the
    // held tasks run.
    picker.open_dialogs[0](PickedFolder{picked, ""});
    EXPECT_TRUE(log.answers().empty());
    EXPECT_FALSE(fs::exists(setting()));  // saved by the task, not on the main thread
    queued->run_held_tasks();
    EXPECT_EQ(log.only(), picked.string());
    EXPECT_EQ(read_file_bytes(setting()), picked.string());
}

// Two dialogs are open at once. The second closes first with a pick, then the first is cancelled,
// and each call gets its own answer.
TEST_F(DownloadDirTest, OpenPickersAnswerEachTheirOwnCallInTheOrderTheyClose) {
    picker.hold = true;
    testing::AnswerLog<ChosenDownloadDir> first, second;
    choose_download_dir(app, first.recorder());
    choose_download_dir(app, second.recorder());
    ASSERT_EQ(picker.open_dialogs.size(), 2u);

    picker.open_dialogs[1](PickedFolder{root / "two", ""});
    picker.open_dialogs[0](std::nullopt);
    EXPECT_EQ(first.only(), ChosenDownloadDir(std::nullopt));
    EXPECT_EQ(second.only(), (root / "two").string());
    EXPECT_EQ(read_file_bytes(setting()), (root / "two").string());
}

// A picker that goes away without a response (its window destroyed) is a
// cancelled task, not a page left waiting.
TEST_F(DownloadDirTest, APickerDroppedUnansweredAnswersCancelledOnce) {
    // Clearing open_dialogs destroys the done callback unused, which must still answer once, as a
    // cancelled task.
    picker.hold = true;
    testing::AnswerLog<ChosenDownloadDir> log;
    choose_download_dir(app, log.recorder());
    ASSERT_TRUE(log.answers().empty());
    picker.open_dialogs.clear();
    auto answer = log.only();
    ASSERT_FALSE(answer);
    EXPECT_TRUE(testing::match_numbers(answer.error(), "task # was cancelled")) << answer.error();
}

// Eight paths of lengths 1, 14 and so on up to 92 mean any mixed or partial write reads as text
// outside the allowed set.
TEST_F(DownloadDirTest, OverlappingSavesLeaveOneWholePath) {
    std::vector<fs::path> choices;
    for (int i = 0; i < 8; ++i) choices.push_back(root / std::string(1 + i * 13, static_cast<char>('a' + i)));
    std::set<std::string> allowed;
    for (const auto& choice : choices) allowed.insert(choice.string());
    ASSERT_TRUE(save_download_dir(*app, choices[0]));

    std::atomic<bool> writing{true};
    std::vector<std::string> torn;
    // A reader keeps reading the setting while eight writers each save their path 200 times.
    std::thread reader([&] {
        while (writing) {
            auto text = read_file_bytes(setting());
            if (!allowed.contains(text)) torn.push_back(text);
        }
    });
    std::vector<std::thread> writers;
    for (const auto& choice : choices)
        writers.emplace_back([&, choice] {
            for (int i = 0; i < 200; ++i) EXPECT_TRUE(save_download_dir(*app, choice));
        });
    for (auto& writer : writers) writer.join();
    writing = false;
    reader.join();

    // No read may be torn, the last value must be one whole path, and no helper file may remain.
    EXPECT_TRUE(torn.empty()) << torn.size() << " torn reads, first: " << torn.front();
    EXPECT_TRUE(allowed.contains(read_file_bytes(setting())));
    EXPECT_EQ(testing::folder_names(setting().parent_path()), std::vector<std::string>{"download-dir.txt"});
}

}  // namespace
}  // namespace quelm
