#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "ports/app_handle.h"
#include "ports/folder_picker.h"
#include "base/status.h"

namespace quelm {

inline constexpr std::string_view DOWNLOAD_DIR_SETTING_FILE = "download-dir.txt";

// "download-dir.txt" in the roaming configuration folder. Creates nothing.
Result<std::filesystem::path> download_dir_setting_path(AppHandle& app);

// The saved folder when the setting names an existing one, else the
// default; created if missing. No cache: every call looks again.
Result<std::filesystem::path> resolve_download_dir(AppHandle& app);

// Stores the folder as the setting. Safe against other writers: the file
// always holds one whole path.
Status save_download_dir(AppHandle& app, const std::filesystem::path& folder);

// Shows the folder picker on the main thread and blocks the calling thread
// (a blocking-pool thread, never the main one) until the user answers.
// None when the user cancelled.
std::optional<PickedFolder> pick_download_dir_blocking(const AppHandlePtr& app);

// The commands.
Result<std::string> get_download_dir(AppHandle& app);
Result<std::string> reset_download_dir(AppHandle& app);
// Runs inside an asynchronous task; none when the user cancelled.
Result<std::optional<std::string>> choose_download_dir(const AppHandlePtr& app);

}  // namespace quelm
