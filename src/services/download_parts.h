#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/status.h"
#include "ports/app_handle.h"

namespace quelm {

// A download whose bytes another writer (the web engine) puts into the
// download folder: under a hidden part name first, under its free name only
// once the whole file is there, so a failed or cancelled transfer never
// leaves a partial file under a name the user would take for the file.
struct DownloadPart {
    std::filesystem::path folder;
    // Hidden, in the folder; nothing stood there when it was picked, so a
    // writer that refuses to replace files can create it.
    std::filesystem::path part;
    // The cleaned, shortened name the file is to get.
    std::string name;
};

// Resolves the download folder (its error text unchanged) and picks the
// part's name for a file the page proposes to call `proposed_name`. File
// work: call it off the event loop.
Result<DownloadPart> prepare_download_part(AppHandle& app, std::string_view proposed_name);

// Gives the written part its free name, never replacing anything, and
// removes the part name. Gives the path; on failure the part is removed.
Result<std::filesystem::path> publish_download_part(const DownloadPart& part);

// Removes what was written of the part, if anything.
void discard_download_part(const DownloadPart& part);

}  // namespace quelm
