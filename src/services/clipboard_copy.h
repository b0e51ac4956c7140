#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "ports/app_handle.h"
#include "base/status.h"

namespace quelm {

// "{pid}-{milliseconds}-{cleaned name}": the stored copy's file name.
std::string clipboard_temp_file_name(std::uint32_t process_id, std::uint64_t millis, std::string_view cleaned_name);

// Fetches the file, keeps it in the "clipboard" folder of the local data
// folder and puts it on the clipboard as a file. Runs inside an asynchronous
// task; the clipboard itself is set on the main thread.
Status copy_file_to_clipboard(const AppHandlePtr& app, const std::string& url, const std::string& filename);

}  // namespace quelm
