#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"

namespace quelm::linux_shell {

// The desktop entry "com.quelm.app.desktop" in the user's applications
// folder: the name and icon the desktop shows for the client (also on its
// notifications) and the handler of quelm: links. True when the file did not
// hold this text yet and was written.
Result<bool> write_app_desktop_entry(const std::string& app_id, const std::string& display_name,
                                     const std::filesystem::path& icon_path, const std::filesystem::path& executable);
// The entry of this id that a package installed in the system's data folders
// ($XDG_DATA_DIRS, read at each call), if there is one: the user's own would
// hide it and outlive the package.
std::optional<std::filesystem::path> installed_app_desktop_entry(const std::string& app_id);
// Tells the desktop of a new or changed entry: the applications folder's MIME
// cache and the handler of quelm: links. The helpers run in the background.
void register_app_desktop_entry(const std::string& app_id);
// Writes content to path unless the file holds it already; true when it
// wrote.
Result<bool> write_file_if_changed(const std::filesystem::path& path, const std::string& content);
// Its text; refused when a value holds a control character.
Result<std::string> app_desktop_entry(const std::string& app_id, const std::string& display_name,
                                      const std::filesystem::path& icon_path,
                                      const std::filesystem::path& executable);

// Writes the client's application icon, a 256-pixel PNG, into the user's
// hicolor icon theme as "<app_id>.png" and gives its path.
Result<std::filesystem::path> install_app_theme_icon(const std::string& app_id, std::string_view png);

// The XDG autostart entry that starts the client hidden at sign-in.
std::filesystem::path autostart_entry_path(const std::string& app_id);
Status enable_autostart(const std::string& app_id, const std::filesystem::path& executable,
                        const std::vector<std::string>& launch_args);
Status disable_autostart(const std::string& app_id);
bool autostart_enabled(const std::string& app_id);

// Quotes one argument for an Exec line of a desktop entry.
std::string quote_exec_argument(const std::string& argument);

}  // namespace quelm::linux_shell
