#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quelm {

// One character at the front of UTF-8 bytes and how many bytes it takes.
struct Utf8Char {
    char32_t code_point;
    std::size_t length;
};

// The well-formed character at the front of `bytes`, or nothing when they are
// empty or do not start with one: overlong forms, encoded surrogates, values
// past U+10FFFF and cut-off sequences are not characters.
std::optional<Utf8Char> decode_utf8_char(std::string_view bytes);

// The character at the front of non-empty `bytes`; an ill-formed sequence
// reads as U+FFFD standing for its maximal valid-looking prefix (at least one
// byte), the way the Unicode standard and the WHATWG decoder replace.
Utf8Char decode_utf8_char_lossy(std::string_view bytes);

bool is_valid_utf8(std::string_view bytes);

// The bytes as UTF-8 text, each maximal invalid sequence replaced by one
// U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// The code points of the bytes, decoded as utf8_lossy does.
std::u32string decode_utf8_lossy(std::string_view bytes);

// Appends the UTF-8 form of a code point; a surrogate or a value past
// U+10FFFF, which no UTF-8 text can hold, is appended as U+FFFD.
void append_utf8(std::string& out, char32_t code_point);

std::string encode_utf8(std::u32string_view code_points);

// The first `count` characters (not bytes) of the text; each maximal invalid
// sequence counts as one character.
std::string_view first_utf8_chars(std::string_view text, std::size_t count);

}  // namespace quelm
