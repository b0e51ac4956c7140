#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace quelm {

// The percent-encode sets of the URL Standard; each includes the ones above it.
enum class PercentEncodeSet { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo };

constexpr bool in_percent_encode_set(unsigned char c, PercentEncodeSet set) {
    if (c < 0x20 || c > 0x7E) return true;
    switch (set) {
    case PercentEncodeSet::C0Control:
        return false;
    case PercentEncodeSet::Fragment:
        return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case PercentEncodeSet::Query:
        return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case PercentEncodeSet::SpecialQuery:
        return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '\'';
    case PercentEncodeSet::Path:
        return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' || c == '^' || c == '`' ||
               c == '{' || c == '}';
    case PercentEncodeSet::Userinfo:
        return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' || c == '`' || c == '{' ||
               c == '}' || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || (c >= '[' && c <= '^') ||
               c == '|';
    }
    return true;
}

namespace detail {
// Bit n of entry c: byte c is in the set with the value n.
constexpr std::array<std::uint8_t, 256> make_percent_encode_table() {
    std::array<std::uint8_t, 256> table{};
    for (int c = 0; c < 256; ++c)
        for (int set = 0; set <= static_cast<int>(PercentEncodeSet::Userinfo); ++set)
            if (in_percent_encode_set(static_cast<unsigned char>(c), static_cast<PercentEncodeSet>(set)))
                table[static_cast<std::size_t>(c)] |= static_cast<std::uint8_t>(1 << set);
    return table;
}
inline constexpr std::array<std::uint8_t, 256> percent_encode_table = make_percent_encode_table();
}  // namespace detail

inline void append_percent_encoded_byte(std::string& out, char c, PercentEncodeSet set) {
    auto byte = static_cast<unsigned char>(c);
    if (!(detail::percent_encode_table[byte] >> static_cast<int>(set) & 1)) {
        out += c;
        return;
    }
    static constexpr char hex[] = "0123456789ABCDEF";
    const char encoded[3] = {'%', hex[byte >> 4], hex[byte & 0xF]};
    out.append(encoded, 3);
}

// Appends `bytes` (valid UTF-8) to `out`, each byte of the set as "%XX".
void append_percent_encoded(std::string& out, std::string_view bytes, PercentEncodeSet set);

std::string percent_encoded(std::string_view bytes, PercentEncodeSet set);

// "%41" -> "A"; a "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view input);

}  // namespace quelm
