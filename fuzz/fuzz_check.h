#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

// A broken promise ends the run as a crash does, so libFuzzer keeps the input.
#define FUZZ_CHECK(condition)                                                                  \
    do {                                                                                       \
        if (!(condition)) {                                                                    \
            std::fprintf(stderr, "%s:%d: broken: %s\n", __FILE__, __LINE__, #condition);       \
            std::abort();                                                                      \
        }                                                                                      \
    } while (false)

namespace quelm::fuzz {

inline std::string_view as_text(const unsigned char* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// Splits the input at its first `separator`: the front, and the rest after it.
inline std::string_view take_field(std::string_view& rest, char separator = '\n') {
    auto end = rest.find(separator);
    auto field = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    return field;
}

// Whether the bytes are well-formed UTF-8, after the table of well-formed
// byte sequences of the Unicode standard (written apart from base/utf8 on
// purpose, to check it).
inline bool well_formed_utf8(std::string_view text) {
    std::size_t i = 0;
    auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
    auto in = [](unsigned char c, unsigned char low, unsigned char high) { return c >= low && c <= high; };
    while (i < text.size()) {
        unsigned char b = byte(i);
        std::size_t length = 0;
        unsigned char low = 0x80, high = 0xBF;
        if (b <= 0x7F) length = 1;
        else if (in(b, 0xC2, 0xDF)) length = 2;
        else if (b == 0xE0) length = 3, low = 0xA0;
        else if (in(b, 0xE1, 0xEC) || in(b, 0xEE, 0xEF)) length = 3;
        else if (b == 0xED) length = 3, high = 0x9F;
        else if (b == 0xF0) length = 4, low = 0x90;
        else if (in(b, 0xF1, 0xF3)) length = 4;
        else if (b == 0xF4) length = 4, high = 0x8F;
        else return false;
        if (i + length > text.size()) return false;
        for (std::size_t k = 1; k < length; ++k) {
            unsigned char c = byte(i + k);
            if (k == 1 ? !in(c, low, high) : !in(c, 0x80, 0xBF)) return false;
        }
        i += length;
    }
    return true;
}

}  // namespace quelm::fuzz
