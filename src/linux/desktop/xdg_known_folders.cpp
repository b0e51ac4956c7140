// The known folders of this desktop, after the XDG base-directory and
// user-directory specifications. Everything is read anew on each call
// (environment, passwd, user-dirs.dirs), so a changed setting applies to the
// next call; GLib's own lookups are cached for the process and are not used.
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "base/unicode_text.h"
#include "linux/desktop/xdg_known_folders.h"

namespace quelm::linux_shell {
namespace {

namespace fs = std::filesystem;

std::optional<std::string> environment(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
}

// A relative value is ignored: base directories must be absolute paths.
std::optional<fs::path> absolute_environment_path(const char* name) {
    auto value = environment(name);
    if (!value || value->empty() || (*value)[0] != '/') return std::nullopt;
    return fs::path(*value);
}

std::optional<fs::path> passwd_home() {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    while (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE)
        buffer.resize(buffer.size() * 2);
    if (!found || !found->pw_dir || found->pw_dir[0] != '/') return std::nullopt;
    return fs::path(found->pw_dir);
}

std::optional<fs::path> home_folder() {
    if (auto home = absolute_environment_path("HOME")) return home;
    return passwd_home();
}

std::optional<fs::path> base_folder(const char* variable, const char* default_below_home) {
    if (auto folder = absolute_environment_path(variable)) return folder;
    if (auto home = home_folder()) return *home / default_below_home;
    return std::nullopt;
}

// One line of user-dirs.dirs: XDG_NAME_DIR="$HOME/sub" or XDG_NAME_DIR="/abs",
// with backslash escapes inside the quotes.
std::optional<fs::path> parse_user_dir_line(std::string_view line, std::string_view key, const fs::path& home) {
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (!line.starts_with(key)) return std::nullopt;
    line.remove_prefix(key.size());
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (!line.starts_with('=')) return std::nullopt;
    line.remove_prefix(1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (!line.starts_with('"')) return std::nullopt;
    line.remove_prefix(1);

    bool below_home = false;
    if (line.starts_with("$HOME") && (line.size() == 5 || line[5] == '/' || line[5] == '"')) {
        below_home = true;
        line.remove_prefix(5);
    } else if (!line.starts_with('/')) {
        return std::nullopt;
    }
    std::string value;
    for (std::size_t i = 0; i < line.size() && line[i] != '"'; ++i) {
        if (line[i] == '\\' && i + 1 < line.size()) ++i;
        value += line[i];
    }
    if (!below_home) return fs::path(value);
    while (!value.empty() && value.front() == '/') value.erase(0, 1);
    return value.empty() ? home : home / value;
}

std::optional<fs::path> user_dir(std::string_view name) {
    std::string key = "XDG_" + std::string(name) + "_DIR";
    // An explicit setting in the environment is the most specific one.
    if (auto folder = absolute_environment_path(key.c_str())) return folder;
    auto home = home_folder();
    auto config = base_folder("XDG_CONFIG_HOME", ".config");
    if (!home || !config) return std::nullopt;
    std::ifstream in(*config / "user-dirs.dirs");
    std::optional<fs::path> found;
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with('#')) continue;
        if (auto folder = parse_user_dir_line(line, key, *home)) found = folder;  // the last one counts
    }
    return found;
}

class XdgKnownFolders final : public KnownFolders {
public:
    Result<fs::path> roaming_app_config_folder(std::string_view app_id) const override {
        return below(base_folder("XDG_CONFIG_HOME", ".config"), app_id);
    }
    Result<fs::path> local_app_data_folder(std::string_view app_id) const override {
        return below(base_folder("XDG_DATA_HOME", ".local/share"), app_id);
    }
    std::optional<fs::path> downloads_known_folder() const override { return user_dir("DOWNLOAD"); }
    std::optional<fs::path> profile_known_folder() const override { return passwd_home(); }

    std::optional<std::string> read_environment_variable(std::string_view name) const override {
        // The Windows profile folder is the home folder here; a home that is
        // not an absolute path names no folder.
        std::optional<std::string> value;
        if (name == "USERPROFILE") {
            if (auto home = absolute_environment_path("HOME")) value = home->string();
        } else {
            value = environment(std::string(name).c_str());
        }
        if (!value || !is_valid_utf8(*value)) return std::nullopt;
        return value;
    }

private:
    static Result<fs::path> below(const std::optional<fs::path>& base, std::string_view app_id) {
        if (!base) return std::unexpected(std::string(UNKNOWN_PATH_TEXT));
        return *base / app_id;
    }
};

}  // namespace

std::unique_ptr<KnownFolders> make_xdg_known_folders() { return std::make_unique<XdgKnownFolders>(); }

}  // namespace quelm::linux_shell
