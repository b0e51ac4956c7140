/*
 * Checks the XDG-based known-folder lookup against a private HOME and private XDG variables:
 * per-application config and data folders, the Downloads folder from user-dirs.dirs or
 * XDG_DOWNLOAD_DIR, the profile folder, and reading other variables. Each test changes the
 * environment between calls on one object, which shows the lookup reads it at call time rather
 * than once at construction. The fixture saves and clears every variable it touches and restores
 * them afterwards.
 */
#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "linux/desktop/xdg_known_folders.h"
#include "support/file_bytes.h"
#include "support/temp_folder.h"

namespace quelm {
namespace {

using linux_shell::make_xdg_known_folders;
namespace fs = std::filesystem;
using testing::write_file_bytes;

// Each test gets its own HOME and XDG variables; the process's own are put
// back afterwards.
class XdgKnownFoldersTest : public ::testing::Test {
protected:
    // Every variable any test here sets; SetUp clears them all so each test starts with only HOME,
    // pointing into the temporary root.
    static constexpr const char* VARIABLES[] = {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_DOWNLOAD_DIR",
                                                 "QUELM_TEST_VALUE"};
    void SetUp() override {
        for (const char* name : VARIABLES) {
            // Only variables that were set are saved; TearDown unsets the whole list before
            // restoring, so one that was unset before the test stays unset.
            if (const char* value = std::getenv(name)) m_saved.emplace_back(name, value);
            ::unsetenv(name);
        }
        ::setenv("HOME", home.c_str(), 1);
    }
    void TearDown() override {
        for (const char* name : VARIABLES) ::unsetenv(name);
        for (const auto& [name, value] : m_saved) ::setenv(name.c_str(), value.c_str(), 1);
    }
    void write_user_dirs(const fs::path& config, std::string_view text) {
        fs::create_directories(config);
        // Written as user-dirs.dirs inside the given config folder, the file the downloads lookup
        // reads.
        write_file_bytes(config / "user-dirs.dirs", text);
    }

    testing::TempFolder root;
    fs::path home = root / "home";
    std::unique_ptr<KnownFolders> folders = make_xdg_known_folders();

private:
    std::vector<std::pair<std::string, std::string>> m_saved;
};

TEST_F(XdgKnownFoldersTest, DataFoldersFollowTheBaseDirectoryVariables) {
    EXPECT_EQ(folders->roaming_app_config_folder("com.quelm.app"), home / ".config" / "com.quelm.app");
    EXPECT_EQ(folders->local_app_data_folder("com.quelm.app"), home / ".local/share" / "com.quelm.app");

    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    EXPECT_EQ(folders->roaming_app_config_folder("com.quelm.app"), root / "config" / "com.quelm.app");
    EXPECT_EQ(folders->local_app_data_folder("com.quelm.app"), root / "data" / "com.quelm.app");

    // Relative values are to be ignored.
    ::setenv("XDG_CONFIG_HOME", "relative/config", 1);
    // A relative XDG_CONFIG_HOME falls back to HOME/.config, as if it were unset.
    EXPECT_EQ(folders->roaming_app_config_folder("com.quelm.app"), home / ".config" / "com.quelm.app");
}

TEST_F(XdgKnownFoldersTest, DownloadsComeFromUserDirsReadOnEveryCall) {
    EXPECT_EQ(folders->downloads_known_folder(), std::nullopt);

    // The commented line must be skipped, and $HOME must be expanded to the test's HOME, giving
    // home/Fetched files with its space kept.
    write_user_dirs(home / ".config",
                    "# XDG_DOWNLOAD_DIR=\"/commented\"\n"
                    "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                    "XDG_DOWNLOAD_DIR=\"$HOME/Fetched files\"\n");
    EXPECT_EQ(folders->downloads_known_folder(), home / "Fetched files");

    // Another configuration folder applies at once; the last line wins.
    ::setenv("XDG_CONFIG_HOME", (root / "other-config").c_str(), 1);
    // Of two assignments the later wins, and the backslash-escaped quote inside the value becomes
    // a plain quote, giving /srv/a"b.
    write_user_dirs(root / "other-config", "XDG_DOWNLOAD_DIR=\"/srv/first\"\nXDG_DOWNLOAD_DIR=\"/srv/a\\\"b\"\n");
    EXPECT_EQ(folders->downloads_known_folder(), fs::path("/srv/a\"b"));

    ::setenv("XDG_DOWNLOAD_DIR", (root / "from-env").c_str(), 1);
    // The variable in the environment takes precedence over any user-dirs.dirs entry.
    EXPECT_EQ(folders->downloads_known_folder(), root / "from-env");
}

TEST_F(XdgKnownFoldersTest, TheProfileIsTheHomeFolder) {
    // USERPROFILE is answered from HOME, and only while HOME is absolute.
    EXPECT_EQ(folders->read_environment_variable("USERPROFILE"), home.string());
    ::setenv("HOME", "not/absolute", 1);
    EXPECT_EQ(folders->read_environment_variable("USERPROFILE"), std::nullopt);

    passwd* entry = ::getpwuid(::getuid());
    ASSERT_NE(entry, nullptr);
    // The profile folder comes from the password database entry, not HOME: HOME is relative at
    // this point, yet the result still matches pw_dir.
    EXPECT_EQ(folders->profile_known_folder(), fs::path(entry->pw_dir));
}

TEST_F(XdgKnownFoldersTest, OtherVariablesOnlyWhenValidUtf8) {
    EXPECT_EQ(folders->read_environment_variable("QUELM_TEST_VALUE"), std::nullopt);
    ::setenv("QUELM_TEST_VALUE", "값", 1);
    EXPECT_EQ(folders->read_environment_variable("QUELM_TEST_VALUE"), "값");
    ::setenv("QUELM_TEST_VALUE", "bad\xff", 1);
    // The byte 0xff never occurs in UTF-8, so a value containing it is refused as a whole.
    EXPECT_EQ(folders->read_environment_variable("QUELM_TEST_VALUE"), std::nullopt);
}

}  // namespace
}  // namespace quelm
