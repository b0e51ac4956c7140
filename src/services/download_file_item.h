#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "base/status.h"

namespace quelm {

// One file of a multi-file download.
struct DownloadFileItem {
    std::string url;
    std::string filename;
};

// Reads {"url", "filename"} or ["url", "filename"]; the refusal is the JSON
// reader's text.
Result<DownloadFileItem> read_download_file_item(const nlohmann::json& value);

}  // namespace quelm
