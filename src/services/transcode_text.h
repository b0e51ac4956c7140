#pragma once

#include <string>
#include <string_view>

namespace quelm {

// Bytes as UTF-8 text; each invalid sequence (its longest valid-looking
// start) becomes one U+FFFD.
std::string decode_utf8_replacing(std::string_view bytes);

// Without leading and trailing Unicode white space. Expects valid UTF-8.
std::string_view trim_unicode_whitespace(std::string_view text);

// The first `count` characters (not bytes) of valid UTF-8 text.
std::string_view first_characters(std::string_view text, std::size_t count);

}  // namespace quelm
