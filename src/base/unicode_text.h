#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/utf8.h"

namespace quelm {

// A path as the page, a toast or a file sees it: lossy UTF-8.
std::string path_to_text(const std::filesystem::path& path);

// Whether the code point has the Unicode White_Space property.
bool is_unicode_white_space(char32_t code_point);

// Removes White_Space characters at both ends of the text; trimming stops at
// bytes that are not UTF-8.
std::string_view trim_unicode_white_space(std::string_view text);

}  // namespace quelm
