/*
 * Builds and writes the client's freedesktop desktop entries: the launcher entry in the user's
 * applications folder, the hicolor theme icon and the autostart entry. Every value put into an
 * entry first passes the control-character check. Exec values also go through quote_exec_argument,
 * which quotes first and applies the file's escapes afterwards. Writes go through a temporary file
 * and a rename, and write_file_if_changed skips that step when the bytes already match, reporting
 * whether it wrote. register_app_desktop_entry then starts the desktop's helpers without waiting
 * for them.
 */
#include "linux/desktop/desktop_entries.h"

#include <glib.h>

#include "linux/glib_holders.h"

#include <algorithm>
#include <fstream>
#include <system_error>
#include <vector>

#include "base/read_file.h"
#include "shell/autostart_entry.h"

namespace quelm::linux_shell {
namespace {

// write_app_desktop_entry writes here and register_app_desktop_entry refreshes the cache of this
// same folder, so both act on one place.
std::filesystem::path user_applications_folder() {
    return std::filesystem::path(g_get_user_data_dir()) / "applications";
}

// Writes the whole file next to its place and renames it over, so a reader
// never sees half an entry.
Status write_file_atomically(const std::filesystem::path& path, const std::string& content) {
    std::error_code error;
    // Missing parent folders are made first, since the applications or autostart folder may not
    // exist yet.
    std::filesystem::create_directories(path.parent_path(), error);
    if (error) return std::unexpected(error.message());
    auto temporary = path;
    temporary += ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << content;
        // flush reports a failed write while the stream is still open; the enclosing scope then
        // closes the file before the rename below.
        if (!out.flush()) return std::unexpected("cannot write " + temporary.string());
    }
    // The temporary sits in the same folder, so the rename replaces the old file in one step.
    std::filesystem::rename(temporary, path, error);
    if (error) return std::unexpected(error.message());
    return {};
}

// A line break would start a key or group of its own, so a value holding
// any control character is refused rather than changed.
Status refuse_control_characters(std::string_view text) {
    // Bytes below 0x20, tab included, and DEL count; taking unsigned char keeps UTF-8 bytes (0x80
    // and up) out of the test.
    auto control = std::find_if(text.begin(), text.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; });
    if (control == text.end()) return {};
    // The message quotes the text up to the first control character, e.g. "ab" followed by a line
    // break is refused after "ab".
    return std::unexpected("a desktop entry cannot hold a control character (after \"" +
                           std::string(text.begin(), control) + "\")");
}

// A string value, its backslashes escaped.
Result<std::string> entry_value(std::string_view text) {
    // The check runs before escaping, so a refused value yields no output; otherwise each
    // backslash is doubled, e.g. a\b becomes a\\b.
    if (Status plain = refuse_control_characters(text); !plain) return std::unexpected(plain.error());
    std::string value;
    for (char c : text) {
        if (c == '\\') value += '\\';
        value += c;
    }
    return value;
}

Result<std::string> exec_line(const std::filesystem::path& executable, const std::vector<std::string>& args) {
    // The executable is checked by its native string, and each argument is checked just before it
    // is appended; the first refused part ends the line, and with no arguments the line is the
    // quoted executable alone.
    if (Status plain = refuse_control_characters(executable.native()); !plain) return std::unexpected(plain.error());
    std::string line = quote_exec_argument(executable.string());
    for (const auto& arg : args) {
        if (Status plain = refuse_control_characters(arg); !plain) return std::unexpected(plain.error());
        line += ' ';
        line += quote_exec_argument(arg);
    }
    return line;
}

// Runs a desktop helper in the background: its outcome changes nothing the
// client does, so start-up does not wait for it. The child is reaped when it
// ends.
void run_quietly(std::vector<std::string> argv) {
    // raw points into argv's strings, so argv must stay alive across the spawn call; the list ends
    // with the null the spawn API expects.
    std::vector<char*> raw;
    for (auto& arg : argv) raw.push_back(arg.data());
    raw.push_back(nullptr);
    GPid pid = 0;
    auto flags = GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL |
                             G_SPAWN_DO_NOT_REAP_CHILD);
    // With G_SPAWN_DO_NOT_REAP_CHILD the child watch closes the pid once the child exits; a failed
    // spawn is dropped without a message.
    if (g_spawn_async(nullptr, raw.data(), nullptr, flags, nullptr, nullptr, &pid, nullptr))
        g_child_watch_add(pid, [](GPid child, gint, gpointer) { g_spawn_close_pid(child); }, nullptr);
}

}  // namespace

std::string quote_exec_argument(const std::string& argument) {
    // An argument stays bare only when it is non-empty and every byte is a letter, digit or one of
    // / . - _ + , so an empty one becomes a pair of quotes.
    bool plain = !argument.empty();
    for (char c : argument)
        if (!(g_ascii_isalnum(c) || c == '/' || c == '.' || c == '-' || c == '_' || c == '+' || c == ',')) plain = false;
    if (plain) return argument;
    std::string quoted = "\"";
    for (char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    // The file's own string escapes apply first (a backslash is written
    // twice), and a literal percent sign is written twice in an Exec line.
    std::string escaped;
    // Trace: 100% is quoted to "100%" and then becomes "100%%"; a\b is quoted to "a\\b" and
    // becomes "a\\\\b" here.
    for (char c : quoted) {
        escaped += c;
        if (c == '%' || c == '\\') escaped += c;
    }
    return escaped;
}

Result<std::string> app_desktop_entry(const std::string& app_id, const std::string& display_name,
                                      const std::filesystem::path& icon_path,
                                      const std::filesystem::path& executable) {
    auto name = entry_value(display_name);
    auto icon = entry_value(icon_path.native());
    auto exec = exec_line(executable, {});
    // All three values are built before any is checked, and the first failure in the order name,
    // icon, Exec is returned.
    for (const auto* value : {&name, &icon, &exec})
        if (!*value) return std::unexpected(value->error());
    // Exec ends in %u so that a quelm: link is passed to the client, matching the MimeType line;
    // StartupWMClass takes app_id as given.
    std::string content = "[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=" + *name + "\n"
                          "Name[ko]=" + *name + "\n"
                          "GenericName=Messenger\n"
                          "GenericName[ko]=메신저\n"
                          "Comment=Chat and share files with the quelm messenger\n"
                          "Comment[ko]=quelm 메신저로 대화하고 파일을 주고받습니다\n"
                          "Keywords=chat;messenger;message;talk;quelm;\n"
                          "Keywords[ko]=메신저;채팅;메시지;대화;퀠름;\n"
                          "Icon=" + *icon + "\n"
                          "Exec=" + *exec + " %u\n"
                          "Terminal=false\n"
                          "Categories=Network;InstantMessaging;\n"
                          "MimeType=x-scheme-handler/quelm;\n"
                          "StartupWMClass=" + app_id + "\n"
                          "StartupNotify=true\n";
    return content;
}

Result<bool> write_file_if_changed(const std::filesystem::path& path, const std::string& content) {
    {
        std::ifstream in(path, std::ios::binary);
        std::string on_disk;
        // One byte more than the new text: a longer file is a changed one.
        on_disk.resize(content.size() + 1);
        // Example: 10 bytes of content against a 12-byte file reads 11 bytes, 11 is not 10, so the
        // file is rewritten; a missing file reads zero bytes.
        in.read(on_disk.data(), static_cast<std::streamsize>(on_disk.size()));
        if (in.gcount() == static_cast<std::streamsize>(content.size()) &&
            on_disk.compare(0, content.size(), content) == 0)
            return false;
    }
    // Only a mismatch reaches the atomic write, so an unchanged file is left untouched and the
    // caller gets false.
    if (Status written = write_file_atomically(path, content); !written) return std::unexpected(written.error());
    return true;
}

Result<bool> write_app_desktop_entry(const std::string& app_id, const std::string& display_name,
                                     const std::filesystem::path& icon_path, const std::filesystem::path& executable) {
    auto content = app_desktop_entry(app_id, display_name, icon_path, executable);
    if (!content) return std::unexpected(content.error());
    // app_id plus .desktop is also the name register_app_desktop_entry hands to xdg-mime.
    return write_file_if_changed(user_applications_folder() / (app_id + ".desktop"), *content);
}

std::optional<std::filesystem::path> installed_app_desktop_entry(const std::string& app_id) {
    const char* listed = g_getenv("XDG_DATA_DIRS");
    // Unset or empty means the default folders.
    std::string folders = listed && *listed ? listed : "/usr/local/share/:/usr/share/";
    // g_strsplit keeps empty pieces, such as the one after a trailing colon; they fail the
    // absolute-path test and are skipped.
    GStrvPtr parts(g_strsplit(folders.c_str(), ":", -1));
    for (gchar** part = parts.get(); *part; ++part) {
        std::filesystem::path folder(*part);
        // Relative entries are invalid and ignored.
        if (!folder.is_absolute()) continue;
        auto entry = folder / "applications" / (app_id + ".desktop");
        std::error_code error;
        // The first folder in list order that holds a regular file wins; an error while checking
        // counts as no file there.
        if (std::filesystem::is_regular_file(entry, error)) return entry;
    }
    return std::nullopt;
}

void register_app_desktop_entry(const std::string& app_id) {
    // Both helpers are started without waiting, so they may run in either order and their failures
    // go unseen.
    run_quietly({"update-desktop-database", user_applications_folder().string()});
    run_quietly({"xdg-mime", "default", app_id + ".desktop", "x-scheme-handler/quelm"});
}

Result<std::filesystem::path> install_app_theme_icon(const std::string& app_id, std::string_view png) {
    auto path = std::filesystem::path(g_get_user_data_dir()) / "icons" / "hicolor" / "256x256" / "apps" /
                (app_id + ".png");
    // The path is returned whether or not the file had to be written.
    if (auto written = write_file_if_changed(path, std::string(png)); !written)
        return std::unexpected(written.error());
    return path;
}

std::filesystem::path autostart_entry_path(const std::string& app_id) {
    return std::filesystem::path(g_get_user_config_dir()) / "autostart" / (app_id + ".desktop");
}

Status enable_autostart(const std::string& app_id, const std::filesystem::path& executable,
                        const std::vector<std::string>& launch_args) {
    auto exec = exec_line(executable, launch_args);
    if (!exec) return std::unexpected(exec.error());
    std::string content = "[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=quelm\n"
                          "Exec=" + *exec + "\n"
                          "Terminal=false\n"
                          "X-GNOME-Autostart-enabled=true\n";
    // Unlike the launcher entry, this one is rewritten on every call, with no comparison against
    // the file on disk.
    return write_file_atomically(autostart_entry_path(app_id), content);
}

Status disable_autostart(const std::string& app_id) {
    std::error_code error;
    // Removing a file that does not exist sets no error, so disabling twice succeeds.
    std::filesystem::remove(autostart_entry_path(app_id), error);
    if (error) return std::unexpected(error.message());
    return {};
}

bool autostart_enabled(const std::string& app_id) {
    // A read failure, a missing file included, counts as off.
    auto text = read_whole_file(autostart_entry_path(app_id));
    return text && autostart_entry_is_on(*text);
}

}  // namespace quelm::linux_shell
