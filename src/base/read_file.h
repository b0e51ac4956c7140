#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

namespace quelm {

enum class LinkAtName { Follow, Refuse };

// All bytes of the file. With LinkAtName::Refuse a symbolic link at the name
// itself is an error (ELOOP) instead of leading elsewhere. The error is the
// system's own, for io_error_text.
std::expected<std::string, std::error_code> read_whole_file(const std::filesystem::path& path,
                                                            LinkAtName link = LinkAtName::Follow);

}  // namespace quelm
