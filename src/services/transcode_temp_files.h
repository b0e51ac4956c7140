#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/status.h"

namespace quelm {

// A text fit to be part of a file name: every character (not byte) other
// than an ASCII letter, digit, "-" or "_" becomes "_".
std::string safe_name_part(std::string_view text);

// "quel-src-{job}.{ext}" and "quel-out-{job}.mp4" with the safe parts.
std::string transcode_input_name(std::string_view job_id, std::string_view src_ext);
std::string transcode_output_name(std::string_view job_id);

// The job's own folder, fresh and reachable by the user only (0700), with a
// random name inside the system temporary folder. The media never lies under
// a name that another local user could guess, read or plant a link at.
Result<std::filesystem::path> create_private_temp_folder();

// Best effort: the file, or the folder when it is empty.
void delete_file(const std::filesystem::path& path);
void delete_empty_folder(const std::filesystem::path& path);

}  // namespace quelm
