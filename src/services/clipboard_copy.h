#pragma once
#include "platform/app_handle.h"
namespace quelm { inline Status copy_file_to_clipboard(const AppHandlePtr&, const std::string&, const std::string&) { return std::unexpected(std::string("stub")); } }
