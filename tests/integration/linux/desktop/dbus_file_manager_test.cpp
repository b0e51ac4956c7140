#include <cstdlib>
#include <fstream>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "integration/linux/bus_peer.h"
#include "integration/linux/gtk_test_window.h"
#include "linux/desktop/dbus_file_manager.h"
#include "support/temp_folder.h"

// Last: X11's macros (None, Bool, ...) clash with names in the headers above.
#include "linux/x11_compat.h"

namespace quelm::testing {
namespace {

using linux_shell::make_linux_file_manager;
using nlohmann::json;

constexpr const char* FILE_MANAGER = "org.freedesktop.FileManager1";

class DbusFileManagerTest : public ::testing::Test {
protected:
    DbusFileManagerTest() {
        folder = temp.path() / "내 다운로드";
        std::filesystem::create_directories(folder);
        file = folder / "a b#1.pdf";
        std::ofstream(file) << "x";
    }

    std::filesystem::path record() const { return temp.path() / "file-manager.jsonl"; }
    std::vector<json> calls(std::size_t count) {
        std::vector<json> lines;
        EXPECT_TRUE(iterate_until([&] { return (lines = read_json_lines(record())).size() >= count; }));
        return lines;
    }

    TempFolder temp;
    std::filesystem::path folder, file;
};

TEST_F(DbusFileManagerTest, ShowsTheItemSelectedOrTheFolderWithTheStartupId) {
    BusPeer peer("file_manager.py", FILE_MANAGER, {"--record", record().string()});
    auto manager = make_linux_file_manager();
    manager->show_item_selected(file, "token-1");
    // From a worker thread too, as a click may come on any thread.
    std::thread([&] { manager->show_folder(folder, ""); }).join();

    auto seen = calls(2);
    ASSERT_EQ(seen.size(), 2u);
    std::string folder_uri = "file://" + temp.path().string() + "/%EB%82%B4%20%EB%8B%A4%EC%9A%B4%EB%A1%9C%EB%93%9C";
    EXPECT_EQ(seen[0], (json{{"method", "ShowItems"}, {"uris", {folder_uri + "/a%20b%231.pdf"}}, {"startup_id", "token-1"}}));
    EXPECT_EQ(seen[1], (json{{"method", "ShowFolders"}, {"uris", {folder_uri}}, {"startup_id", ""}}));
}

// Most notification servers on X11 send no token with a click: the window
// manager still learns when the user acted, from the last input's time.
TEST_F(DbusFileManagerTest, AnEmptyTokenBecomesAStartupIdWithTheTimeOfTheLastInputOnX11) {
    ASSERT_TRUE(ensure_gtk());
    if (!GDK_IS_X11_DISPLAY(gdk_display_get_default())) GTEST_SKIP() << "an X11 display only";
    BusPeer peer("file_manager.py", FILE_MANAGER, {"--record", record().string()});
    auto manager = make_linux_file_manager();
    manager->show_folder(folder, "");
    TestWindow window;
    // What GDK records of a key press or click in the window.
    gdk_x11_window_set_user_time(gtk_widget_get_window(GTK_WIDGET(window.get())), 123456);
    manager->show_item_selected(file, "");
    manager->show_folder(folder, "token-2");

    auto seen = calls(3);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0]["startup_id"], "") << "no input yet: a time of 0 would ask for no focus";
    std::string id = seen[1]["startup_id"];
    EXPECT_TRUE(id.starts_with(std::string(g_get_prgname()) + "-")) << id;
    EXPECT_TRUE(id.ends_with("_TIME123456")) << id;
    EXPECT_EQ(seen[2]["startup_id"], "token-2") << "a token of the click's own goes on as it is";
}

// Without a file manager on the bus the folder opens with the desktop's
// default handler for folders: here a desktop entry that records its argument.
TEST_F(DbusFileManagerTest, WithoutAFileManagerTheFolderOpensWithTheDefaultHandler) {
    ASSERT_FALSE(name_has_owner(FILE_MANAGER));
    auto data = temp.path() / "xdg-data", config = temp.path() / "xdg-config";
    std::filesystem::create_directories(data / "applications");
    std::filesystem::create_directories(config);
    auto opened = temp.path() / "opened.txt";
    auto script = temp.path() / "open-folder.sh";
    std::ofstream(script) << "#!/bin/sh\nprintf '%s|%s\\n' \"$1\" \"$XDG_ACTIVATION_TOKEN\" >> '" << opened.string() << "'\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    std::ofstream(data / "applications" / "test-folders.desktop")
        << "[Desktop Entry]\nType=Application\nName=Folders\nExec=" << script.string()
        << " %u\nMimeType=inode/directory;\n";
    std::ofstream(config / "mimeapps.list") << "[Default Applications]\ninode/directory=test-folders.desktop\n";
    ScopedEnv data_home("XDG_DATA_HOME", data.string());
    ScopedEnv config_home("XDG_CONFIG_HOME", config.string());
    ScopedEnv data_dirs("XDG_DATA_DIRS", data.string());

    auto manager = make_linux_file_manager();
    manager->show_item_selected(file, "token-9");
    manager->show_folder(temp.path(), "");

    std::set<std::string> lines;
    ASSERT_TRUE(iterate_until([&] {
        lines.clear();
        std::ifstream in(opened);
        for (std::string line; std::getline(in, line);) lines.insert(line);
        return lines.size() >= 2;
    }));
    // The item's own folder, with the click's token handed on (GIO gives
    // a handler of file URIs the local path).
    EXPECT_EQ(lines, (std::set<std::string>{folder.string() + "|token-9", temp.path().string() + "|"}));
}

}  // namespace
}  // namespace quelm::testing
