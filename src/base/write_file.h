#pragma once

#include <filesystem>
#include <string_view>
#include <system_error>

namespace quelm {

// Creates the file, or truncates it, and writes all of the bytes. The error
// is the system's own (errno), for io_error_text.
std::error_code write_file(const std::filesystem::path& path, std::string_view bytes);

// Creates the file and writes all of the bytes, but only where nothing
// stands yet: an existing file or a symbolic link, even a dangling one, is
// never written through (EEXIST). A failed write removes the new file.
std::error_code create_new_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace quelm
