#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "ports/app_handle.h"
#include "base/status.h"
#include "services/download_file_item.h"

namespace quelm {

// How a download call is answered, once, from whichever thread ends it.
using DownloadAnswer = std::function<void(Status)>;

// Saves one remote file into the download folder and shows the
// download-complete toast. The body streams into an unnamed file in the
// folder, which gets its free name only once the whole body is there. Looks
// the folder up on the calling thread, then returns while the transfer runs:
// no thread waits for the body.
void download_file(const AppHandlePtr& app, const std::string& url, const std::string& filename,
                   DownloadAnswer answer);

// Saves the files one after the other; the first failure ends the call and
// keeps what was saved before it. One toast when all are saved.
void download_files(const AppHandlePtr& app, std::vector<DownloadFileItem> files, DownloadAnswer answer);

// The same with another way of announcing the saved file (target, display
// name) in place of the download-complete toast.
using DownloadAnnouncer =
    std::function<void(const AppHandlePtr& app, const std::filesystem::path& target, const std::string& display_name)>;
void download_file(const AppHandlePtr& app, const std::string& url, const std::string& filename,
                   const DownloadAnnouncer& announce, DownloadAnswer answer);
void download_files(const AppHandlePtr& app, std::vector<DownloadFileItem> files, const DownloadAnnouncer& announce,
                    DownloadAnswer answer);

}  // namespace quelm
