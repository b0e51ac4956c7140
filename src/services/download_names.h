#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace quelm {

// The name used when nothing of a proposed name is left.
inline constexpr std::string_view FALLBACK_FILE_NAME = "quelm-media";

// Turns any proposed name into a usable file name: the characters that file
// systems forbid and control characters become '_', then white space, dots
// and white space again are trimmed at both ends. Never empty, never a path.
std::string sanitize_file_name(std::string_view name);

// The longest name a file system here takes, in bytes.
inline constexpr std::size_t MAX_FILE_NAME_BYTES = 255;

// A name that fits in MAX_FILE_NAME_BYTES: a longer one loses the end of its
// stem, cut between two characters, and keeps its extension.
std::string shorten_file_name(std::string_view name);

// Where to create a file of this (cleaned, shortened) name in the folder
// without replacing anything: the name itself when free, else "stem (i).ext"
// for the first free i up to 9999, else "{milliseconds}-{name}", each with the
// stem cut to fit. Only queries; the path is free at the moment of the query,
// nothing reserves it.
std::filesystem::path unique_download_path(const std::filesystem::path& folder, std::string_view name);

// Whole milliseconds since 1970-01-01 00:00 UTC; 0 for an earlier time.
std::uint64_t unix_epoch_millis(std::chrono::system_clock::time_point time);

}  // namespace quelm
