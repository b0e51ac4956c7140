#pragma once

#include <filesystem>
#include <string_view>
#include <system_error>

namespace quelm {

// Creates the file, or truncates it, and writes all of the bytes. The error
// is the system's own (errno), for io_error_text.
std::error_code write_file(const std::filesystem::path& path, std::string_view bytes);

// Read and write for everyone, less the umask: what files made for the user get.
inline constexpr std::filesystem::perms SHARED_FILE_MODE = static_cast<std::filesystem::perms>(0666);

// Creates the file, which must not exist yet (a link at the name counts as
// existing and is not followed), with the permission bits `mode` less the
// umask, and writes all of the bytes. A failed write removes the file again.
// The error is the system's own; std::errc::file_exists when something stands
// at the name.
std::error_code write_new_file(const std::filesystem::path& path, std::string_view bytes,
                               std::filesystem::perms mode = SHARED_FILE_MODE);

// Writes all of the bytes to the open file, however many calls it takes.
std::error_code write_all(int fd, std::string_view bytes);

// Writes the bytes to a new sibling file, flushes it to disk and renames it
// over the path: readers, and two replacements that finish together, see one
// whole version, never a mix or a cut-off file. A failure leaves the path as
// it was and no sibling behind.
std::error_code replace_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace quelm
