#include "config/url/url_host.h"

#include <array>
#include <cstdint>
#include <vector>

#include <unicode/uidna.h>

#include "base/utf8.h"
#include "config/url/percent_encoding.h"

namespace quelm {

namespace {

bool is_forbidden_host_code_point(unsigned char c) {
    switch (c) {
    case 0x00: case 0x09: case 0x0A: case 0x0D: case ' ': case '#': case '/': case ':': case '<':
    case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
        return true;
    default:
        return false;
    }
}

bool is_forbidden_domain_code_point(unsigned char c) {
    return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool starts_with_xn(std::string_view label) {
    return label.size() >= 4 && ascii_lower(label[0]) == 'x' && ascii_lower(label[1]) == 'n' && label[2] == '-' &&
           label[3] == '-';
}

const UIDNA* uts46() {
    // Nontransitional, with the bidi and joiner checks and without the STD3
    // rules, as the URL Standard asks; length and hyphen errors are filtered
    // out below. The instance is immutable and safe to share between threads.
    static const UIDNA* instance = [] {
        UErrorCode status = U_ZERO_ERROR;
        UIDNA* idna = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                                          UIDNA_NONTRANSITIONAL_TO_UNICODE,
                                      &status);
        return U_SUCCESS(status) ? idna : nullptr;
    }();
    return instance;
}

std::optional<std::string> domain_to_ascii(std::string_view domain) {
    bool ascii = true;
    for (char c : domain)
        if (static_cast<unsigned char>(c) >= 0x80) ascii = false;
    bool has_xn = false;
    if (ascii) {
        std::size_t start = 0;
        while (start <= domain.size()) {
            std::size_t dot = domain.find('.', start);
            if (dot == std::string_view::npos) dot = domain.size();
            if (starts_with_xn(domain.substr(start, dot - start))) has_xn = true;
            start = dot + 1;
        }
    }
    std::string result;
    if (ascii && !has_xn) {
        result.assign(domain);
        for (char& c : result) c = ascii_lower(c);
    } else {
        const UIDNA* idna = uts46();
        if (!idna) return std::nullopt;
        if (domain.size() > 0x3FFFFFFF) return std::nullopt;
        std::vector<char> out(domain.size() + 64);
        for (int attempt = 0; attempt < 2; ++attempt) {
            UErrorCode status = U_ZERO_ERROR;
            UIDNAInfo info = UIDNA_INFO_INITIALIZER;
            int32_t length = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()),
                                                    out.data(), static_cast<int32_t>(out.size()), &info, &status);
            if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
                out.resize(static_cast<std::size_t>(length) + 1);
                continue;
            }
            if (U_FAILURE(status)) return std::nullopt;
            constexpr uint32_t ignored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                         UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                         UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
            if ((info.errors & ~ignored) != 0) return std::nullopt;
            result.assign(out.data(), static_cast<std::size_t>(length));
            break;
        }
    }
    if (result.empty()) return std::nullopt;
    for (char c : result)
        if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) return std::nullopt;
    return result;
}

// The IPv4 number parser: nothing on failure; values that cannot fit any
// address are clamped to a value larger than every limit.
std::optional<uint64_t> parse_ipv4_number(std::string_view input) {
    if (input.empty()) return std::nullopt;
    unsigned radix = 10;
    if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
        input.remove_prefix(2);
        radix = 16;
    } else if (input.size() >= 2 && input[0] == '0') {
        input.remove_prefix(1);
        radix = 8;
    }
    if (input.empty()) return 0;
    uint64_t value = 0;
    constexpr uint64_t clamp = uint64_t{1} << 40;
    for (char c : input) {
        unsigned digit;
        if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') digit = static_cast<unsigned>(c - 'A' + 10);
        else return std::nullopt;
        if (digit >= radix) return std::nullopt;
        if (value < clamp) value = value * radix + digit;
    }
    return value < clamp ? value : clamp;
}

std::vector<std::string_view> split_on_dots(std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        std::size_t dot = text.find('.', start);
        if (dot == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, dot - start));
        start = dot + 1;
    }
}

bool ends_in_a_number(std::string_view domain) {
    if (!domain.empty() && domain.back() == '.') {
        if (domain.size() == 1) return false;
        domain.remove_suffix(1);
    }
    auto dot = domain.rfind('.');
    std::string_view last = dot == std::string_view::npos ? domain : domain.substr(dot + 1);
    if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
    return parse_ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view input) {
    auto parts = split_on_dots(input);
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return std::nullopt;
    std::vector<uint64_t> numbers;
    for (std::string_view part : parts) {
        auto number = parse_ipv4_number(part);
        if (!number) return std::nullopt;
        numbers.push_back(*number);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
        if (numbers[i] > 255) return std::nullopt;
    uint64_t limit = uint64_t{1} << (8 * (5 - numbers.size()));
    if (numbers.back() >= limit) return std::nullopt;
    uint64_t address = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += std::to_string((address >> shift) & 0xFF);
        if (shift) out += '.';
    }
    return out;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<std::string> parse_ipv6(std::string_view input) {
    std::array<uint16_t, 8> address{};
    int piece_index = 0;
    int compress = -1;
    std::size_t pointer = 0;
    auto at = [&](std::size_t i) -> int { return i < input.size() ? static_cast<unsigned char>(input[i]) : -1; };
    if (at(pointer) == ':') {
        if (at(pointer + 1) != ':') return std::nullopt;
        pointer += 2;
        ++piece_index;
        compress = piece_index;
    }
    while (at(pointer) != -1) {
        if (piece_index == 8) return std::nullopt;
        if (at(pointer) == ':') {
            if (compress != -1) return std::nullopt;
            ++pointer;
            ++piece_index;
            compress = piece_index;
            continue;
        }
        unsigned value = 0;
        int length = 0;
        while (length < 4 && at(pointer) != -1 && hex_digit(static_cast<char>(at(pointer))) >= 0) {
            value = value * 16 + static_cast<unsigned>(hex_digit(static_cast<char>(at(pointer))));
            ++pointer;
            ++length;
        }
        if (at(pointer) == '.') {
            if (length == 0) return std::nullopt;
            pointer -= static_cast<std::size_t>(length);
            if (piece_index > 6) return std::nullopt;
            int numbers_seen = 0;
            while (at(pointer) != -1) {
                int ipv4_piece = -1;
                if (numbers_seen > 0) {
                    if (at(pointer) == '.' && numbers_seen < 4) ++pointer;
                    else return std::nullopt;
                }
                if (at(pointer) < '0' || at(pointer) > '9') return std::nullopt;
                while (at(pointer) >= '0' && at(pointer) <= '9') {
                    int number = at(pointer) - '0';
                    if (ipv4_piece == -1) ipv4_piece = number;
                    else if (ipv4_piece == 0) return std::nullopt;
                    else ipv4_piece = ipv4_piece * 10 + number;
                    if (ipv4_piece > 255) return std::nullopt;
                    ++pointer;
                }
                address[static_cast<std::size_t>(piece_index)] =
                    static_cast<uint16_t>(address[static_cast<std::size_t>(piece_index)] * 0x100 + ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
            }
            if (numbers_seen != 4) return std::nullopt;
            break;
        } else if (at(pointer) == ':') {
            ++pointer;
            if (at(pointer) == -1) return std::nullopt;
        } else if (at(pointer) != -1) {
            return std::nullopt;
        }
        address[static_cast<std::size_t>(piece_index)] = static_cast<uint16_t>(value);
        ++piece_index;
    }
    if (compress != -1) {
        int swaps = piece_index - compress;
        piece_index = 7;
        while (piece_index != 0 && swaps > 0) {
            std::swap(address[static_cast<std::size_t>(piece_index)],
                      address[static_cast<std::size_t>(compress + swaps - 1)]);
            --piece_index;
            --swaps;
        }
    } else if (piece_index != 8) {
        return std::nullopt;
    }
    // Serialise: the first longest run of two or more zero pieces becomes "::".
    int best_start = -1, best_length = 1;
    for (int i = 0; i < 8;) {
        if (address[static_cast<std::size_t>(i)] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && address[static_cast<std::size_t>(j)] == 0) ++j;
        if (j - i > best_length) {
            best_start = i;
            best_length = j - i;
        }
        i = j;
    }
    static constexpr char hex[] = "0123456789abcdef";
    std::string out = "[";
    bool ignore0 = false;
    for (int i = 0; i < 8; ++i) {
        if (ignore0 && address[static_cast<std::size_t>(i)] == 0) continue;
        ignore0 = false;
        if (i == best_start) {
            out += i == 0 ? "::" : ":";
            ignore0 = true;
            continue;
        }
        unsigned piece = address[static_cast<std::size_t>(i)];
        std::string digits;
        do {
            digits.insert(digits.begin(), hex[piece & 0xF]);
            piece >>= 4;
        } while (piece);
        out += digits;
        if (i != 7) out += ':';
    }
    out += ']';
    return out;
}

std::optional<std::string> parse_opaque_host(std::string_view input) {
    for (char c : input)
        if (is_forbidden_host_code_point(static_cast<unsigned char>(c))) return std::nullopt;
    std::string out;
    append_percent_encoded(out, input, PercentEncodeSet::C0Control);
    return out;
}

}  // namespace

std::optional<std::string> parse_host(std::string_view input, bool is_opaque) {
    if (!input.empty() && input.front() == '[') {
        if (input.back() != ']' || input.size() < 2) return std::nullopt;
        return parse_ipv6(input.substr(1, input.size() - 2));
    }
    if (is_opaque) return parse_opaque_host(input);
    std::string decoded;
    std::string_view domain = input;
    if (domain.find('%') != std::string_view::npos) {
        decoded = utf8_lossy(percent_decode(domain));
        domain = decoded;
    }
    auto ascii_domain = domain_to_ascii(domain);
    if (!ascii_domain) return std::nullopt;
    if (ends_in_a_number(*ascii_domain)) return parse_ipv4(*ascii_domain);
    return ascii_domain;
}

}  // namespace quelm
