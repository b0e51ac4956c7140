#include <gtest/gtest.h>

#include <gdk/gdkwayland.h>

#include <sstream>

#include "integration/linux/download_peers.h"
#include "integration/linux/peer_process.h"
#include "linux/desktop/gtk_clipboard.h"
#include "linux/io/curl_http_client.h"
#include "services/clipboard_copy.h"
#include "support/fakes/fake_known_folders.h"
#include "support/file_bytes.h"
#include "support/temp_folder.h"

namespace quelm {
namespace {

using linux_shell::make_curl_http_client;
using linux_shell::make_gtk_clipboard;
namespace fs = std::filesystem;
using testing::read_file_bytes;
using testing::write_file_bytes;

// file:// URI of an absolute path, everything but unreserved characters and
// '/' percent-encoded.
std::string file_uri(const fs::path& path) {
    std::string uri = "file://";
    for (unsigned char c : path.native()) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
            uri += static_cast<char>(c);
        } else {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", c);
            uri += escaped;
        }
    }
    return uri;
}

// What another program pastes: xclip asks this process, which serves the
// request from its main loop meanwhile.
std::string paste(const std::string& target) {
    auto output = testing::run_command_async("timeout 10 xclip -selection clipboard -t " + target + " -o 2>/dev/null");
    if (!testing::pump_until_ready(output)) return "(no answer)";
    return output.get().out;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

class GtkClipboardTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    }
    testing::TempFolder root;
    std::unique_ptr<ClipboardPort> clipboard = make_gtk_clipboard();
};

TEST_F(GtkClipboardTest, OffersTheFileTheWayFileManagersPasteFiles) {
    auto file = root / "보고서 #1.pdf";
    write_file_bytes(file, "%PDF");
    ASSERT_TRUE(clipboard->set_file(file));

    auto targets = lines(paste("TARGETS"));
    for (const char* expected : {"text/uri-list", "x-special/gnome-copied-files", "UTF8_STRING"})
        EXPECT_NE(std::find(targets.begin(), targets.end(), expected), targets.end()) << expected;
    EXPECT_EQ(paste("text/uri-list"), file_uri(file) + "\r\n");
    EXPECT_EQ(paste("x-special/gnome-copied-files"), "copy\n" + file_uri(file));
    EXPECT_EQ(paste("UTF8_STRING"), file.string());

    // A second copy replaces the first.
    auto second = root / "second.txt";
    write_file_bytes(second, "2");
    ASSERT_TRUE(clipboard->set_file(second));
    EXPECT_EQ(paste("text/uri-list"), file_uri(second) + "\r\n");
}

TEST_F(GtkClipboardTest, CopyFileToClipboardEndToEnd) {
    testing::HttpServerPeer server;
    ASSERT_TRUE(server.running());
    auto http = make_curl_http_client();
    testing::FakeKnownFolders folders;
    folders.local_base = root / "data";
    auto app = std::make_shared<testing::GlibTestApp>();
    app->known_folders_port = &folders;
    app->http_port = http.get();
    app->clipboard_port = clipboard.get();

    // The command runs on a worker; this thread, the main one, sets the
    // clipboard and answers.
    auto copy = [&](const std::string& url, const std::string& filename) -> Status {
        auto answered = std::make_shared<std::promise<Status>>();
        auto answer = answered->get_future();
        app->spawn_task([&app, url, filename, answered] {
            copy_file_to_clipboard(app, url, filename, [answered](Status status) { answered->set_value(status); });
        });
        if (!testing::pump_until_ready(answer)) return std::unexpected(std::string("(no answer)"));
        return answer.get();
    };
    auto status = copy(server.http("/size/70000"), "photo:1.jpg");
    ASSERT_TRUE(status) << status.error();

    auto copies = testing::folder_names(root / "data" / "com.quelm.app" / "clipboard");
    ASSERT_EQ(copies.size(), 1u);
    auto stored = root / "data" / "com.quelm.app" / "clipboard" / copies[0];
    EXPECT_TRUE(copies[0].ends_with("-photo_1.jpg")) << copies[0];
    EXPECT_EQ(read_file_bytes(stored), testing::server_pattern(70000));
    EXPECT_EQ(paste("text/uri-list"), file_uri(stored) + "\r\n");

    EXPECT_EQ(copy(server.http("/status/204"), "x"), std::unexpected(std::string("파일이 비어 있습니다")));
    EXPECT_EQ(paste("text/uri-list"), file_uri(stored) + "\r\n");  // unchanged
}

// This process shows no window, so nothing of it has the keyboard focus: a
// Wayland compositor would refuse the selection without a word, and the
// user's clipboard would be gone. On headless mutter without input devices
// there is no keyboard at all, which once ended the process.
TEST_F(GtkClipboardTest, OnWaylandWithoutTheFocusTheCopyIsRefusedInTheOpenErrorsForm) {
    if (!GDK_IS_WAYLAND_DISPLAY(gdk_display_get_default())) GTEST_SKIP() << "an X server grants any client";
    auto file = root / "a.txt";
    write_file_bytes(file, "a");
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto set = clipboard->set_file(file);
        ASSERT_FALSE(set);
        EXPECT_TRUE(set.error().starts_with("클립보드 열기 실패: ")) << set.error();
        // The process goes on serving its loop.
        testing::iterate_for(std::chrono::milliseconds(300));
    }
}

}  // namespace
}  // namespace quelm
