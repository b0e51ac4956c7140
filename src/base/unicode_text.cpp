#include "base/unicode_text.h"

#include <cstdint>

namespace quelm {

std::string path_to_text(const std::filesystem::path& path) { return utf8_lossy(path.native()); }

bool is_unicode_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

std::string_view trim_unicode_white_space(std::string_view text) {
    // Leading: decode forwards.
    while (auto character = decode_utf8_char(text)) {
        if (!is_unicode_white_space(character->code_point)) break;
        text.remove_prefix(character->length);
    }
    // Trailing: step back to the start of the last character.
    while (!text.empty()) {
        std::size_t start = text.size() - 1;
        while (start > 0 && (static_cast<std::uint8_t>(text[start]) & 0xC0) == 0x80) --start;
        auto character = decode_utf8_char(text.substr(start));
        if (!character || start + character->length != text.size() || !is_unicode_white_space(character->code_point))
            break;
        text.remove_suffix(character->length);
    }
    return text;
}

}  // namespace quelm
