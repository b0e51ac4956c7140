#pragma once
#include <vector>
#include "platform/app_handle.h"
#include "services/download_file_item.h"
namespace quelm { inline Status download_file(const AppHandlePtr&, const std::string&, const std::string&) { return std::unexpected(std::string("stub")); } inline Status download_files(const AppHandlePtr&, const std::vector<DownloadFileItem>&) { return std::unexpected(std::string("stub")); } }
