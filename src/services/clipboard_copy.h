#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "ports/app_handle.h"
#include "base/status.h"

namespace quelm {

// "{pid}-{milliseconds}-{cleaned name}": the stored copy's file name.
std::string clipboard_temp_file_name(std::uint32_t process_id, std::uint64_t millis, std::string_view cleaned_name);

// Fetches the file, keeps it in the "clipboard" folder of the local data
// folder and puts it on the clipboard as a file. Runs inside an asynchronous
// task, which it leaves free once the file is stored: the clipboard is set
// on the main thread, which then answers. `done` runs exactly once, on the
// calling thread when the command fails before that step.
void copy_file_to_clipboard(const AppHandlePtr& app, const std::string& url, const std::string& filename,
                            std::function<void(Status)> done);

}  // namespace quelm
