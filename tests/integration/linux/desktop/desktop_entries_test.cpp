/*
 * Tests the desktop-entry helpers. app_desktop_entry builds entry text, and the tests check that
 * the text reads back unchanged through GKeyFile and Exec splitting and that control characters
 * are refused. write_file_if_changed reports whether it wrote and rewrites only when the stored
 * bytes differ. Autostart enable, disable and check are run against a temporary XDG_CONFIG_HOME.
 * installed_app_desktop_entry is searched through a set of XDG_DATA_DIRS values. The packaged
 * entry file must equal the one generated from the app's name.
 */
#include <gtest/gtest.h>

#include <glib.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <optional>

#include "linux/desktop/desktop_entries.h"
#include "linux/glib_holders.h"
#include "services/toast_identity.h"
#include "support/file_bytes.h"
#include "support/temp_folder.h"

namespace quelm::linux_shell {
namespace {

struct ParsedEntry {
    std::vector<std::string> groups;
    std::string name, icon;
    std::vector<std::string> exec_argv;
};

// Reads the entry back as a desktop reads it: keys with GKeyFile, the Exec
// line with the shell-style splitting its specification describes.
ParsedEntry parse(const std::string& text) {
    ParsedEntry entry;
    // The key file is freed through the deleter on every return path, including after a failed
    // EXPECT.
    std::unique_ptr<GKeyFile, decltype(&g_key_file_free)> file(g_key_file_new(), g_key_file_free);
    GErrorPtr error;
    // If loading fails, the message is taken from the GError filled through out_param.
    EXPECT_TRUE(g_key_file_load_from_data(file.get(), text.data(), text.size(), G_KEY_FILE_NONE, out_param(error)))
        << error_message(error);
    GStrvPtr groups(g_key_file_get_groups(file.get(), nullptr));
    for (gchar** group = groups.get(); group && *group; ++group) entry.groups.push_back(*group);
    // GKeyFile undoes the value escapes, so name and icon come back as they were before
    // app_desktop_entry escaped them.
    entry.name = take_string(g_key_file_get_string(file.get(), "Desktop Entry", "Name", nullptr));
    entry.icon = take_string(g_key_file_get_string(file.get(), "Desktop Entry", "Icon", nullptr));
    std::string exec = take_string(g_key_file_get_string(file.get(), "Desktop Entry", "Exec", nullptr));
    std::string unpercented;
    for (std::size_t i = 0; i < exec.size(); ++i) {
        // Only a doubled percent is folded into one, so "a%%b" becomes "a%b", while a field code
        // such as "%u" passes through untouched.
        if (exec[i] == '%' && i + 1 < exec.size() && exec[i + 1] == '%') ++i;
        unpercented += exec[i];
    }
    gchar** argv = nullptr;
    // Splits with shell quoting, so a quoted path containing spaces comes back as a single
    // argument.
    EXPECT_TRUE(g_shell_parse_argv(unpercented.c_str(), nullptr, &argv, nullptr)) << exec;
    GStrvPtr owned(argv);
    for (gchar** arg = argv; arg && *arg; ++arg) entry.exec_argv.push_back(*arg);
    return entry;
}

TEST(DesktopEntry, BackslashesPercentsAndQuotesComeBackAsTheyWere) {
    // The name and icon carry backslashes. The executable path holds a space, a backslash, a
    // percent, a double quote, a dollar and a backtick, each of which needs its own escaping in an
    // Exec line.
    auto text = app_desktop_entry("com.quelm.app", "quelm \\ beta", "/opt/icons\\x/q.png",
                                  "/opt/my apps/q\\uelm%\"$`/quelm");
    ASSERT_TRUE(text) << text.error();
    auto entry = parse(*text);
    EXPECT_EQ(entry.groups, std::vector<std::string>{"Desktop Entry"});
    EXPECT_EQ(entry.name, "quelm \\ beta");
    EXPECT_EQ(entry.icon, "/opt/icons\\x/q.png");
    // The generated Exec line ends in the %u field code, which survives as a separate second
    // argument.
    EXPECT_EQ(entry.exec_argv, (std::vector<std::string>{"/opt/my apps/q\\uelm%\"$`/quelm", "%u"}));
}

TEST(DesktopEntry, ControlCharactersAreRefusedNotWritten) {
    // Each case puts exactly one control character into the executable, name or icon: a newline, a
    // carriage return, a tab, an ESC or a DEL (0x7f).
    const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
        {"quelm", "/i.png", "/opt/q\n[Desktop Action x]\nExec=/bin/evil\n/quelm"},
        {"quelm", "/i.png", "/opt/q\r/quelm"},
        {"quelm\nExec=/bin/evil", "/i.png", "/opt/quelm"},
        {"quelm", "/i\t.png", "/opt/quelm"},
        {"quelm", "/i.png", std::string("/opt/q\x1b[0m/quelm")},
        {"quelm", "/i.png", std::string("/opt/q\x7f/quelm")},
    };
    for (const auto& [name, icon, executable] : cases) {
        auto text = app_desktop_entry("com.quelm.app", name, icon, executable);
        // The result must be an error; when it wrongly holds text, that text is printed.
        ASSERT_FALSE(text) << *text;
        EXPECT_TRUE(text.error().starts_with("a desktop entry cannot hold a control character")) << text.error();
    }
    // Beyond ASCII is not control: a Korean folder name is written as it is.
    auto korean = app_desktop_entry("com.quelm.app", "퀠름", "/i.png", "/opt/프로그램/quelm");
    ASSERT_TRUE(korean) << korean.error();
    EXPECT_EQ(parse(*korean).exec_argv.front(), "/opt/프로그램/quelm");
}

// The helpers that tell the desktop of the entry run only when it changed, so
// an unchanged file must be told apart from a new, longer, shorter or
// different one, and must be left as it is.
TEST(DesktopEntry, WrittenOnlyWhenTheFileDiffers) {
    quelm::testing::TempFolder folder;
    auto path = folder / "applications" / "com.quelm.app.desktop";
    const std::string entry = "[Desktop Entry]\nName=quelm\n";

    // The applications folder does not exist yet, so a success here also shows that missing parent
    // folders are created.
    auto first = write_file_if_changed(path, entry);
    ASSERT_TRUE(first) << first.error();
    EXPECT_TRUE(*first) << "no file yet";
    // The inode is recorded so the second call can be checked for leaving the file in place.
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);

    auto again = write_file_if_changed(path, entry);
    ASSERT_TRUE(again) << again.error();
    // The result holds the written flag, which is false here because the content on disk matches.
    EXPECT_FALSE(*again);
    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "an unchanged entry is not replaced";

    // Every case differs from entry only in length or in a single byte, and each must still be
    // detected and rewritten.
    const std::vector<std::pair<std::string, std::string>> on_disk_cases = {
        {"longer", entry + "Icon=old\n"},
        {"shorter", entry.substr(0, entry.size() - 1)},
        {"same length, other text", "[Desktop Entry]\nName=quelM\n"},
        {"empty", ""},
    };
    for (const auto& [what, on_disk] : on_disk_cases) {
        quelm::testing::write_file_bytes(path, on_disk);
        auto written = write_file_if_changed(path, entry);
        ASSERT_TRUE(written) << written.error();
        EXPECT_TRUE(*written) << what;
        EXPECT_EQ(quelm::testing::read_file_bytes(path), entry) << what;
    }
}

TEST(DesktopEntry, AFolderInTheWayIsAnError) {
    quelm::testing::TempFolder folder;
    auto path = folder / "com.quelm.app.desktop";
    std::filesystem::create_directories(path / "inside");
    // A folder, with something inside, sits where the file should go; the call must return an
    // error instead of a written flag.
    auto written = write_file_if_changed(path, "[Desktop Entry]\n");
    EXPECT_FALSE(written) << "reported as written";
}

TEST(Autostart, EnableTurnsOnAnEntryTheUserSwitchedOff) {
    quelm::testing::TempFolder folder;
    // GLib reads the folder once, at its first use in this process.
    ::setenv("XDG_CONFIG_HOME", folder.path().c_str(), 1);
    const std::string app_id = "com.quelm.app";
    auto path = autostart_entry_path(app_id);
    // The entry lives in <XDG_CONFIG_HOME>/autostart/<id>.desktop.
    ASSERT_EQ(path, folder / "autostart" / "com.quelm.app.desktop");
    EXPECT_FALSE(autostart_enabled(app_id)) << "no entry";

    const std::vector<std::pair<std::string, std::string>> switched_off = {
        {"hidden", "Hidden=true\n"},
        {"GNOME's switch", "X-GNOME-Autostart-enabled=false\n"},
    };
    for (const auto& [what, key] : switched_off) {
        ASSERT_TRUE(enable_autostart(app_id, "/opt/quelm/quelm", {"--autostart"}));
        EXPECT_TRUE(autostart_enabled(app_id)) << what;
        // What a startup-settings tool does to the entry.
        quelm::testing::write_file_bytes(path, quelm::testing::read_file_bytes(path) + key);
        EXPECT_FALSE(autostart_enabled(app_id)) << what;

        // Enabling again must undo either switch, not merely keep an entry present.
        ASSERT_TRUE(enable_autostart(app_id, "/opt/quelm/quelm", {"--autostart"}));
        EXPECT_TRUE(autostart_enabled(app_id)) << what;
        std::unique_ptr<GKeyFile, decltype(&g_key_file_free)> file(g_key_file_new(), g_key_file_free);
        ASSERT_TRUE(g_key_file_load_from_file(file.get(), path.c_str(), G_KEY_FILE_NONE, nullptr)) << what;
        EXPECT_FALSE(g_key_file_get_boolean(file.get(), "Desktop Entry", "Hidden", nullptr)) << what;
        EXPECT_TRUE(g_key_file_get_boolean(file.get(), "Desktop Entry", "X-GNOME-Autostart-enabled", nullptr))
            << what;
    }
    ASSERT_TRUE(disable_autostart(app_id));
    EXPECT_FALSE(autostart_enabled(app_id));
}

// Sets XDG_DATA_DIRS for one test and puts the old value back.
class DataDirsVariable {
public:
    // Like ScopedEnv, but through GLib's own g_getenv and g_setenv.
    explicit DataDirsVariable(const std::string& value) {
        if (const char* old = g_getenv("XDG_DATA_DIRS")) m_old = old;
        g_setenv("XDG_DATA_DIRS", value.c_str(), TRUE);
    }
    ~DataDirsVariable() {
        if (m_old) g_setenv("XDG_DATA_DIRS", m_old->c_str(), TRUE);
        else g_unsetenv("XDG_DATA_DIRS");
    }
    DataDirsVariable(const DataDirsVariable&) = delete;
    DataDirsVariable& operator=(const DataDirsVariable&) = delete;

private:
    std::optional<std::string> m_old;
};

TEST(DesktopEntry, AnInstalledEntryIsFoundInTheSystemDataFolders) {
    quelm::testing::TempFolder root;
    const std::string id = "com.quelm.app";
    auto entry_in = [&](const std::string& folder) { return root / folder / "applications" / (id + ".desktop"); };
    for (const char* folder : {"first", "second"}) {
        std::filesystem::create_directories(entry_in(folder).parent_path());
        quelm::testing::write_file_bytes(entry_in(folder), "[Desktop Entry]\n");
    }
    // A folder that carries the entry's file name must not count as an entry.
    std::filesystem::create_directories(entry_in("folder-named-like-it"));
    std::filesystem::create_directories(root / "empty");
    // The same second folder, written relative to the working directory.
    auto relative_second = std::filesystem::relative(root / "second", std::filesystem::current_path()).string();

    struct Row {
        std::string data_dirs;
        std::optional<std::filesystem::path> found;
    };
    // In order, the rows check that a folder without the entry is skipped, that the first listed
    // folder wins, that a trailing slash is accepted, that empty items are skipped, that a folder
    // named like the entry is not taken, and that a relative folder is ignored.
    const Row rows[] = {
        {(root / "empty").string() + ":" + (root / "second").string(), entry_in("second")},
        {(root / "first").string() + ":" + (root / "second").string(), entry_in("first")},
        {(root / "first").string() + "/", entry_in("first")},
        {"::" + (root / "second").string() + ":", entry_in("second")},
        {(root / "folder-named-like-it").string() + ":" + (root / "empty").string(), std::nullopt},
        // Relative folders are invalid, whatever they hold.
        {relative_second, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.data_dirs);
        DataDirsVariable data_dirs(row.data_dirs);
        EXPECT_EQ(installed_app_desktop_entry(id), row.found);
    }
    // Unset or empty means /usr/local/share and /usr/share, where nobody
    // installs an entry of this id.
    DataDirsVariable data_dirs("");
    EXPECT_EQ(installed_app_desktop_entry("com.quelm.no-such-entry"), std::nullopt);
    // Unset goes the same way as empty, falling back to the default folders.
    g_unsetenv("XDG_DATA_DIRS");
    EXPECT_EQ(installed_app_desktop_entry("com.quelm.no-such-entry"), std::nullopt);
}

// The package's entry is the user's entry with the executable and the icon
// found by name, so the two never say different things.
TEST(DesktopEntry, ThePackagedEntryIsTheUserEntryByName) {
    auto packaged = quelm::testing::read_file_bytes(std::filesystem::path(QUELM_SOURCE_DIR) / "packaging" /
                                                    "com.quelm.app.desktop");
    // The icon is given as the id and the executable as the bare name "quelm", which is how the
    // packaged entry refers to them by name.
    auto user = app_desktop_entry("com.quelm.app", std::string(TOAST_DISPLAY_NAME), "com.quelm.app", "quelm");
    ASSERT_TRUE(user) << user.error();
    // The whole text must match byte for byte, so any change in the generator shows here.
    EXPECT_EQ(packaged, *user);
}

}  // namespace
}  // namespace quelm::linux_shell
