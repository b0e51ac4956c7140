#pragma once

#include <filesystem>
#include <functional>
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

// The commands.
Result<std::string> get_download_dir(AppHandle& app);
Result<std::string> reset_download_dir(AppHandle& app);
// Runs inside an asynchronous task and returns at once: the picker opens on
// the main thread, and its answer is saved on a new task, which calls `done`
// (exactly once) with the folder's text, or none when the user cancelled.
using ChosenDownloadDir = Result<std::optional<std::string>>;
void choose_download_dir(const AppHandlePtr& app, std::function<void(ChosenDownloadDir)> done);

}  // namespace quelm
