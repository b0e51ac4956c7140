/*
 * Drives GTK's folder chooser as a user would, through xdotool on the real display: find this
 * process's visible window, focus it, then type keys. Each xdotool call runs on a worker thread
 * while the test's thread pumps the GLib main loop, because the dialog lives on that loop and
 * would freeze otherwise. One test types a path and Return or presses Escape; the other runs
 * choose_download_dir on its own thread while the dialog is driven.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include "integration/linux/download_peers.h"
#include "linux/download_adapters.h"
#include "services/download_dir.h"
#include "unit/services/download_fakes.h"

namespace quelm {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs an xdotool command while this thread keeps the dialog alive.
testing::CommandOutput xdotool(const std::string& arguments) {
    // timeout bounds each xdotool run at ten seconds and its error output is dropped; if the
    // result is not ready within 15 s an empty CommandOutput is returned, though the std::async
    // future's destructor still waits for the command to end.
    auto output = testing::run_command_async("timeout 10 xdotool " + arguments + " 2>/dev/null");
    if (!testing::pump_until_ready(output, 15s)) return {};
    return output.get();
}

// The dialog's window, once it is on screen; 0 if none shows up in time.
std::string find_dialog() {
    auto deadline = std::chrono::steady_clock::now() + 15s;
    while (std::chrono::steady_clock::now() < deadline) {
        // Any visible window of this process counts; the first line of xdotool's output is its
        // window id.
        auto found = xdotool("search --onlyvisible --pid " + std::to_string(::getpid()));
        if (!found.out.empty()) return found.out.substr(0, found.out.find('\n'));
        // An always-false condition just pumps the main loop for 100 ms between searches.
        testing::pump_until([] { return false; }, 100ms);
    }
    // An empty string when no window showed in time, which answer_dialog treats as a failure.
    return {};
}

// What a user does: focus the dialog, then type into it.
void answer_dialog(const std::vector<std::string>& steps) {
    auto window = find_dialog();
    ASSERT_FALSE(window.empty()) << "the folder picker did not appear";
    // --sync waits until the window has the focus, so the keys that follow go to the dialog.
    xdotool("windowfocus --sync " + window);
    testing::pump_until([] { return false; }, 300ms);  // let the dialog settle
    for (const auto& step : steps) xdotool(step);
}

std::vector<std::string> type_path_and_enter(const fs::path& path) {
    // Single quotes keep the path one shell argument despite the space in "chosen folder"; Return
    // is sent after a 0.3 s pause, in a separate xdotool run from the typing.
    return {"type --delay 30 '" + path.string() + "'", "sleep 0.3 key Return"};
}

class GtkFolderPickerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The chooser stores its view settings; keep them off any real store.
        ::setenv("GSETTINGS_BACKEND", "memory", 0);
        if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
        fs::create_directories(target);
    }
    testing::TempDir root;
    fs::path target = root / "chosen folder";
    std::unique_ptr<FolderPicker> picker = make_gtk_folder_picker();
};

TEST_F(GtkFolderPickerTest, GivesTheFolderTheUserTypedOrNoneOnCancel) {
    std::optional<std::optional<PickedFolder>> answer;
    picker->open([&](std::optional<PickedFolder> picked) { answer = std::move(picked); });
    answer_dialog(type_path_and_enter(target));
    ASSERT_TRUE(testing::pump_until([&] { return answer.has_value(); }, 15s)) << "no answer from the dialog";
    ASSERT_TRUE(answer->has_value()) << "the dialog was cancelled";
    EXPECT_EQ((*answer)->path, target);
    EXPECT_EQ((*answer)->url.rfind("file:///", 0), 0u) << (*answer)->url;

    answer.reset();
    picker->open([&](std::optional<PickedFolder> picked) { answer = std::move(picked); });
    answer_dialog({"key Escape"});
    ASSERT_TRUE(testing::pump_until([&] { return answer.has_value(); }, 15s)) << "no answer from the dialog";
    EXPECT_FALSE(answer->has_value());
}

TEST_F(GtkFolderPickerTest, ChooseDownloadDirWaitsForTheDialogWithoutBlockingTheLoop) {
    testing::FakeKnownFolders folders;
    folders.roaming_base = root / "config";
    folders.downloads = root / "Downloads";
    auto app = std::make_shared<testing::GlibTestApp>();
    app->known_folders_port = &folders;
    app->folder_picker_port = picker.get();

    // choose_download_dir runs on its own thread; the main thread must keep pumping for the dialog
    // to show and take the answer.
    auto answer = std::async(std::launch::async, [&] { return choose_download_dir(app); });
    answer_dialog(type_path_and_enter(target));
    ASSERT_TRUE(testing::pump_until_ready(answer, 15s)) << "no answer from the command";
    auto chosen = answer.get();
    ASSERT_TRUE(chosen) << chosen.error();
    EXPECT_EQ(*chosen, target.string());
    EXPECT_EQ(get_download_dir(*app), target.string());
}

}  // namespace
}  // namespace quelm
