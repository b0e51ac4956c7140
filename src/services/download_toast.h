#pragma once

#include <filesystem>
#include <string>

#include "ports/app_handle.h"

namespace quelm {

// The silent "download complete" notification; a click shows the saved file
// (or the folder) in the file manager. Every failure is silent. Any thread.
void show_download_toast(const AppHandlePtr& app, const std::filesystem::path& target, const std::string& display_name);

}  // namespace quelm
