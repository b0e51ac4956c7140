#pragma once

#include <filesystem>
#include <string_view>
#include <system_error>

namespace quelm {

// Creates the file, or truncates it, and writes all of the bytes. The error
// is the system's own (errno), for io_error_text.
std::error_code write_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace quelm
