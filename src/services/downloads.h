#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "ports/app_handle.h"
#include "base/status.h"
#include "services/download_file_item.h"

namespace quelm {

// Saves one remote file into the download folder and shows the
// download-complete toast. Runs inside an asynchronous task.
Status download_file(const AppHandlePtr& app, const std::string& url, const std::string& filename);

// Saves the files one after the other; the first failure ends the call and
// keeps what was saved before it. One toast when all are saved.
Status download_files(const AppHandlePtr& app, const std::vector<DownloadFileItem>& files);

// The same with another way of announcing the saved file (target, display
// name) in place of the download-complete toast.
using DownloadAnnouncer =
    std::function<void(const AppHandlePtr& app, const std::filesystem::path& target, const std::string& display_name)>;
Status download_file(const AppHandlePtr& app, const std::string& url, const std::string& filename,
                     const DownloadAnnouncer& announce);
Status download_files(const AppHandlePtr& app, const std::vector<DownloadFileItem>& files,
                      const DownloadAnnouncer& announce);

}  // namespace quelm
