#include "base/utf8.h"

#include <cstdint>

namespace quelm {
namespace {

constexpr char32_t REPLACEMENT_CHARACTER = 0xFFFD;

struct Decoded {
    std::optional<Utf8Char> character;
    // When there is no character: the size of the maximal valid prefix.
    std::size_t invalid_length;
};

// The range of the second byte after each lead rules out overlong forms,
// surrogates and values past U+10FFFF, so the later bytes only need to be
// continuation bytes.
Decoded decode_front(std::string_view bytes) {
    auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
    std::uint8_t lead = byte(0);
    if (lead < 0x80) return {Utf8Char{lead, 1}, 0};

    std::size_t length;
    char32_t code_point;
    std::uint8_t low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code_point = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code_point = lead & 0x0F;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code_point = lead & 0x07;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return {std::nullopt, 1};
    }
    for (std::size_t i = 1; i < length; ++i) {
        if (i >= bytes.size()) return {std::nullopt, i};
        std::uint8_t next = byte(i);
        bool in_range = i == 1 ? (next >= low && next <= high) : (next >= 0x80 && next <= 0xBF);
        if (!in_range) return {std::nullopt, i};
        code_point = (code_point << 6) | (next & 0x3F);
    }
    return {Utf8Char{code_point, length}, 0};
}

}  // namespace

std::optional<Utf8Char> decode_utf8_char(std::string_view bytes) {
    if (bytes.empty()) return std::nullopt;
    return decode_front(bytes).character;
}

Utf8Char decode_utf8_char_lossy(std::string_view bytes) {
    auto decoded = decode_front(bytes);
    return decoded.character.value_or(Utf8Char{REPLACEMENT_CHARACTER, decoded.invalid_length});
}

bool is_valid_utf8(std::string_view bytes) {
    while (!bytes.empty()) {
        auto decoded = decode_front(bytes);
        if (!decoded.character) return false;
        bytes.remove_prefix(decoded.character->length);
    }
    return true;
}

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        auto decoded = decode_front(bytes);
        if (decoded.character) {
            out.append(bytes.substr(0, decoded.character->length));
            bytes.remove_prefix(decoded.character->length);
        } else {
            append_utf8(out, REPLACEMENT_CHARACTER);
            bytes.remove_prefix(decoded.invalid_length);
        }
    }
    return out;
}

std::u32string decode_utf8_lossy(std::string_view bytes) {
    std::u32string out;
    while (!bytes.empty()) {
        auto character = decode_utf8_char_lossy(bytes);
        out += character.code_point;
        bytes.remove_prefix(character.length);
    }
    return out;
}

void append_utf8(std::string& out, char32_t code_point) {
    if ((code_point >= 0xD800 && code_point <= 0xDFFF) || code_point > 0x10FFFF) code_point = REPLACEMENT_CHARACTER;
    if (code_point < 0x80) {
        out += static_cast<char>(code_point);
    } else if (code_point < 0x800) {
        out += static_cast<char>(0xC0 | (code_point >> 6));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else if (code_point < 0x10000) {
        out += static_cast<char>(0xE0 | (code_point >> 12));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code_point >> 18));
        out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    }
}

std::string encode_utf8(std::u32string_view code_points) {
    std::string out;
    out.reserve(code_points.size());
    for (char32_t code_point : code_points) append_utf8(out, code_point);
    return out;
}

std::string_view first_utf8_chars(std::string_view text, std::size_t count) {
    std::size_t end = 0;
    for (std::size_t k = 0; k < count && end < text.size(); ++k) end += decode_utf8_char_lossy(text.substr(end)).length;
    return text.substr(0, end);
}

}  // namespace quelm
