#pragma once
#include <nlohmann/json.hpp>
#include "platform/status.h"
namespace quelm { struct DownloadFileItem { std::string url, filename; }; inline Result<DownloadFileItem> read_download_file_item(const nlohmann::json&) { return std::unexpected(std::string("stub")); } }
