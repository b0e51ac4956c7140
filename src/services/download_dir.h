#pragma once
#include <optional>
#include "platform/app_handle.h"
namespace quelm { inline Result<std::string> get_download_dir(AppHandle&) { return std::string("/tmp"); } inline Result<std::string> reset_download_dir(AppHandle&) { return std::string("/tmp"); } inline Result<std::optional<std::string>> choose_download_dir(const AppHandlePtr&) { return std::optional<std::string>{}; } }
