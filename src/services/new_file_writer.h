#pragma once

#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "base/write_file.h"

namespace quelm {

// Writes the bytes into a file that this call creates, never into one that
// exists: it tries `path` (picked earlier with unique_download_path for this
// folder and name) and, when something has appeared there meanwhile, looks
// for a free path again. A failed write removes the file it created.
// Gives the path written.
std::expected<std::filesystem::path, std::error_code> write_new_file(std::filesystem::path path,
                                                                     const std::filesystem::path& folder,
                                                                     std::string_view name,
                                                                     std::string_view bytes);

}  // namespace quelm
