// The portable toasts over the real bus adapters, clicked by the stand-in
// notification server as a user would.
#include <fstream>

#include <gtest/gtest.h>

#include "integration/linux/bus_peer.h"
#include "integration/linux/notification_server_control.h"
#include "linux/desktop/dbus_file_manager.h"
#include "linux/notifications/dbus_notifier.h"
#include "services/download_toast.h"
#include "services/message_toast.h"
#include "support/fakes/fake_app.h"
#include "support/fakes/fake_sound_player.h"
#include "support/fakes/fake_window.h"
#include "support/temp_folder.h"

namespace quelm::testing {
namespace {

using linux_shell::make_linux_file_manager;
using linux_shell::make_linux_notifier;
using nlohmann::json;

// The constructor body runs after the member initializers, so the notifier, file manager, sound
// player and window all exist when they are plugged into the fake app's ports.
class ToastClickTest : public ::testing::Test {
protected:
    ToastClickTest() {
        app->notifier_port = notifier.get();
        app->file_manager_port = file_manager.get();
        app->sound_port = &sound;
        app->windows["main"] = window;
    }

    // The server appends one JSON line for each Notify call.
    std::filesystem::path notify_record() const { return temp.path() / "notify.jsonl"; }
    std::filesystem::path file_manager_record() const { return temp.path() / "file-manager.jsonl"; }
    // Waits until the record has a line and returns the newest, the call just made.
    json last_line(const std::filesystem::path& record) {
        std::vector<json> lines;
        EXPECT_TRUE(iterate_until([&] { return !(lines = read_json_lines(record)).empty(); }));
        return lines.empty() ? json() : lines.back();
    }
    // show_toast's answer, once the server's reply has come.
    Status show_message_toast(const ShowToastArgs& args) {
        // show_toast answers once the server's reply has come in on the main loop, so the loop is
        // pumped for up to 40 seconds.
        std::optional<Status> answer;
        show_toast(app, args, [&](Status status) { answer = std::move(status); });
        if (!iterate_until([&] { return answer.has_value(); }, std::chrono::seconds(40)))
            return std::unexpected(std::string("no answer"));
        return *answer;
    }

    // temp must come before server, whose arguments use notify_record(), and the server before the
    // notifier made from it.
    TempFolder temp;
    BusPeer server{"notification_server.py", "org.freedesktop.Notifications",
                   {"--record", notify_record().string()}};
    FakeSoundPlayer sound;
    std::unique_ptr<Notifier> notifier = make_linux_notifier(sound);
    std::unique_ptr<FileManager> file_manager = make_linux_file_manager();
    std::shared_ptr<FakeWindow> window = std::make_shared<FakeWindow>("main");
    std::shared_ptr<FakeApp> app = std::make_shared<FakeApp>();
};

TEST_F(ToastClickTest, AMessageToastClickFocusesMainWithTheTokenAndSendsTheLink) {
    ShowToastArgs args;
    args.title = "Kim";
    args.body = "hi <there>\nsecond";
    args.channelId = "c1";
    args.messageId = "m9";
    args.groupId = "c1";
    ::testing::internal::CaptureStderr();
    auto status = show_message_toast(args);
    ASSERT_TRUE(status) << status.error();
    auto shown = last_line(notify_record());
    EXPECT_EQ(shown["summary"], "Kim");
    EXPECT_EQ(shown["body"], "hi <there>\nsecond");
    // The label offered with the default action, because a message toast is clickable.
    EXPECT_EQ(shown["actions"], (json{"default", "열기"}));

    click_notification(shown["id"], "activation-77");
    ASSERT_TRUE(iterate_until([&] {
        // Events reach the app only once its posted work is run, so each wait pass runs it.
        app->run_posted();
        return !app->events().empty();
    }));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[show_toast] Activated FIRED — emit deep-link quelm://project/c1?m=m9\n");
    // The window is shown, unminimized and focused, in that order, with the click's activation
    // token.
    EXPECT_EQ(window->calls, (std::vector<std::string>{"show", "unminimize", "focus"}));
    EXPECT_EQ(window->last_token, "activation-77");
    EXPECT_EQ(app->events()[0].name, "deep-link");
    EXPECT_EQ(app->events()[0].payload, json("quelm://project/c1?m=m9"));
}

TEST_F(ToastClickTest, ADownloadToastClickShowsTheSavedFileInTheFileManager) {
    BusPeer file_manager_peer("file_manager.py", "org.freedesktop.FileManager1",
                              {"--record", file_manager_record().string()});
    auto file = temp.path() / "report 1.pdf";
    std::ofstream(file) << "x";
    show_download_toast(app, file, "report 1.pdf");
    auto shown = last_line(notify_record());
    EXPECT_EQ(shown["summary"], "다운로드 완료");
    EXPECT_EQ(shown["body"], "report 1.pdf");
    // The server is told to stay silent, yet the sound player is expected to be used once.
    EXPECT_EQ(shown["hints"]["suppress-sound"], true);
    // Played on the server's answer, which may follow the record.
    EXPECT_TRUE(iterate_until([&] { return sound.plays == 1; }));

    click_notification(shown["id"], "activation-5");
    auto shown_item = last_line(file_manager_record());
    // The space in the file name is percent-encoded as %20, and the click's token becomes
    // startup_id.
    EXPECT_EQ(shown_item, (json{{"method", "ShowItems"},
                                {"uris", {"file://" + temp.path().string() + "/report%201.pdf"}},
                                {"startup_id", "activation-5"}}));
}

TEST_F(ToastClickTest, WithoutANotificationServerThePageGetsTheReason) {
    // Stopping the server leaves the name unowned, so Notify fails.
    server.stop();
    ShowToastArgs args;
    args.title = "t";
    auto status = show_message_toast(args);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(),
              "The name org.freedesktop.Notifications was not provided by any .service files (0x80DB0002)");
    // A download toast fails silently, and without its sound: a message
    // toast shown after it is answered after it.
    show_download_toast(app, temp.path(), "folder");
    EXPECT_FALSE(show_message_toast(args));
    EXPECT_EQ(sound.plays, 0);
}

}  // namespace
}  // namespace quelm::testing
