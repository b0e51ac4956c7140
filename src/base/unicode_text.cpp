#include "base/unicode_text.h"

#include <cstdint>
#include <optional>

namespace quelm {
namespace {

struct Decoded {
    char32_t code_point;
    std::size_t length;
};

// Decodes one well-formed UTF-8 sequence at the start of `bytes`. When the
// sequence is ill-formed, `length` is the size of its maximal valid prefix
// (at least 1), which is what one replacement character stands for.
std::optional<Decoded> decode_one(std::string_view bytes, std::size_t& invalid_length) {
    auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
    std::uint8_t lead = byte(0);
    invalid_length = 1;
    if (lead < 0x80) return Decoded{lead, 1};

    std::size_t length;
    char32_t code_point;
    std::uint8_t low = 0x80, high = 0xBF;  // range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code_point = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code_point = lead & 0x0F;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code_point = lead & 0x07;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
        return std::nullopt;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if (i >= bytes.size()) return std::nullopt;
        std::uint8_t next = byte(i);
        bool in_range = i == 1 ? (next >= low && next <= high) : (next >= 0x80 && next <= 0xBF);
        if (!in_range) return std::nullopt;
        code_point = (code_point << 6) | (next & 0x3F);
        invalid_length = i + 1;
    }
    return Decoded{code_point, length};
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    while (!bytes.empty()) {
        std::size_t invalid_length;
        auto decoded = decode_one(bytes, invalid_length);
        if (!decoded) return false;
        bytes.remove_prefix(decoded->length);
    }
    return true;
}

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        std::size_t invalid_length;
        if (auto decoded = decode_one(bytes, invalid_length)) {
            out.append(bytes.substr(0, decoded->length));
            bytes.remove_prefix(decoded->length);
        } else {
            out += "\xEF\xBF\xBD";
            bytes.remove_prefix(invalid_length);
        }
    }
    return out;
}

std::string path_to_text(const std::filesystem::path& path) { return utf8_lossy(path.native()); }

bool is_unicode_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

std::string_view trim_unicode_white_space(std::string_view text) {
    // Leading: decode forwards.
    while (!text.empty()) {
        std::size_t invalid_length;
        auto decoded = decode_one(text, invalid_length);
        if (!decoded || !is_unicode_white_space(decoded->code_point)) break;
        text.remove_prefix(decoded->length);
    }
    // Trailing: step back to the start of the last character.
    while (!text.empty()) {
        std::size_t start = text.size() - 1;
        while (start > 0 && (static_cast<std::uint8_t>(text[start]) & 0xC0) == 0x80) --start;
        std::size_t invalid_length;
        auto decoded = decode_one(text.substr(start), invalid_length);
        if (!decoded || start + decoded->length != text.size() || !is_unicode_white_space(decoded->code_point))
            break;
        text.remove_suffix(decoded->length);
    }
    return text;
}

}  // namespace quelm
