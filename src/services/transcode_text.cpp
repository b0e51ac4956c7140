#include "services/transcode_text.h"

#include <algorithm>
#include <cstdint>

namespace quelm {
namespace {

constexpr std::string_view REPLACEMENT = "\xef\xbf\xbd";

// Length of the character starting at text[i] (valid UTF-8 assumed).
std::size_t char_length(unsigned char lead) {
    if (lead < 0x80) return 1;
    if (lead < 0xe0) return 2;
    if (lead < 0xf0) return 3;
    return 4;
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

char32_t code_point(std::string_view ch) {
    auto b = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(ch[i])); };
    switch (ch.size()) {
    case 1: return b(0);
    case 2: return (b(0) & 0x1f) << 6 | (b(1) & 0x3f);
    case 3: return (b(0) & 0x0f) << 12 | (b(1) & 0x3f) << 6 | (b(2) & 0x3f);
    default: return (b(0) & 0x07) << 18 | (b(1) & 0x3f) << 12 | (b(2) & 0x3f) << 6 | (b(3) & 0x3f);
    }
}

}  // namespace

std::string decode_utf8_replacing(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        auto lead = static_cast<unsigned char>(bytes[i]);
        if (lead < 0x80) {
            out += static_cast<char>(lead);
            ++i;
            continue;
        }
        std::size_t need;
        unsigned char low = 0x80, high = 0xbf;  // the range of the second byte
        if (lead >= 0xc2 && lead <= 0xdf) {
            need = 1;
        } else if (lead >= 0xe0 && lead <= 0xef) {
            need = 2;
            if (lead == 0xe0) low = 0xa0;
            if (lead == 0xed) high = 0x9f;
        } else if (lead >= 0xf0 && lead <= 0xf4) {
            need = 3;
            if (lead == 0xf0) low = 0x90;
            if (lead == 0xf4) high = 0x8f;
        } else {
            out += REPLACEMENT;
            ++i;
            continue;
        }
        std::size_t good = 1;
        while (good <= need && i + good < bytes.size()) {
            auto c = static_cast<unsigned char>(bytes[i + good]);
            bool fits = good == 1 ? (c >= low && c <= high) : (c >= 0x80 && c <= 0xbf);
            if (!fits) break;
            ++good;
        }
        if (good == need + 1)
            out.append(bytes.substr(i, good));
        else
            out += REPLACEMENT;
        i += good;
    }
    return out;
}

std::string_view trim_unicode_whitespace(std::string_view text) {
    while (!text.empty()) {
        std::size_t n = char_length(static_cast<unsigned char>(text.front()));
        if (n > text.size() || !is_white_space(code_point(text.substr(0, n)))) break;
        text.remove_prefix(n);
    }
    while (!text.empty()) {
        std::size_t start = text.size() - 1;
        while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xc0) == 0x80) --start;
        if (!is_white_space(code_point(text.substr(start)))) break;
        text.remove_suffix(text.size() - start);
    }
    return text;
}

std::string_view first_characters(std::string_view text, std::size_t count) {
    std::size_t end = 0;
    for (std::size_t k = 0; k < count && end < text.size(); ++k)
        end += char_length(static_cast<unsigned char>(text[end]));
    return text.substr(0, std::min(end, text.size()));
}

}  // namespace quelm
