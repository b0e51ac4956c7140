#include "base/base64.h"

#include <array>
#include <cstdint>
#include <cstring>

#include "base/format_text.h"

// Which error a malformed text gets follows the strict decoder whose texts
// these are, so the page sees the same reason for the same input:
//  1. A length of 1 mod 4 whose last byte is neither a symbol nor "=" is
//     "Invalid symbol" at that last byte, before anything else is looked at.
//  2. Every quad but the last is decoded in order; the first byte that is not
//     a symbol ("=" included) is "Invalid symbol" at its offset.
//  3. The last quad (1 to 4 bytes; a complete last quad too) in order:
//     "=" at its first or second place is "Invalid symbol"; a symbol after
//     an "=" is "Invalid symbol" at the first "="; a non-symbol is
//     "Invalid symbol" at its offset.
//  4. A last quad of one symbol is "Invalid input length" with the length.
//  5. Symbols plus "=" in the last quad not making four is "Invalid padding".
//  6. Bits of the last symbol that fall outside the decoded bytes must be
//     zero, else "Invalid last symbol" at that symbol's offset.
// Empty text decodes to no bytes.

namespace quelm {
namespace {

constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr unsigned char INVALID = 0xff;
constexpr unsigned char PAD = '=';

constexpr std::array<unsigned char, 256> make_symbol_values() {
    std::array<unsigned char, 256> values{};
    for (auto& v : values) v = INVALID;
    for (unsigned i = 0; i < 64; ++i) values[static_cast<unsigned char>(ALPHABET[i])] = static_cast<unsigned char>(i);
    return values;
}
constexpr auto SYMBOL_VALUES = make_symbol_values();

// The value of a symbol already shifted to its place in a quad's 24 bits; a
// non-symbol sets bit 24 so that one test covers all four bytes.
constexpr std::array<std::uint32_t, 256> make_shifted(unsigned shift) {
    std::array<std::uint32_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i)
        table[i] = SYMBOL_VALUES[i] == INVALID ? 0x01000000u : static_cast<std::uint32_t>(SYMBOL_VALUES[i]) << shift;
    return table;
}
constexpr auto SHIFTED_0 = make_shifted(18);
constexpr auto SHIFTED_1 = make_shifted(12);
constexpr auto SHIFTED_2 = make_shifted(6);
constexpr auto SHIFTED_3 = make_shifted(0);

// Two symbols for each 12 bits of input.
constexpr std::array<std::array<char, 2>, 4096> make_pairs() {
    std::array<std::array<char, 2>, 4096> pairs{};
    for (unsigned i = 0; i < 4096; ++i) pairs[i] = {ALPHABET[i >> 6], ALPHABET[i & 63]};
    return pairs;
}
constexpr auto SYMBOL_PAIRS = make_pairs();

std::string invalid_symbol(std::size_t offset, unsigned char byte) {
    return format_text("Invalid symbol {}, offset {}.", static_cast<unsigned>(byte), offset);
}

inline std::uint32_t decode_quad(const unsigned char* in) {
    return SHIFTED_0[in[0]] | SHIFTED_1[in[1]] | SHIFTED_2[in[2]] | SHIFTED_3[in[3]];
}

inline void store_triple(char* out, std::uint32_t bits) {
    out[0] = static_cast<char>(bits >> 16);
    out[1] = static_cast<char>(bits >> 8);
    out[2] = static_cast<char>(bits);
}

// The first non-symbol of a quad known to hold one.
std::string invalid_symbol_in_quad(const unsigned char* in, std::size_t offset) {
    for (std::size_t i = 0;; ++i)
        if (SYMBOL_VALUES[in[i]] == INVALID) return invalid_symbol(offset + i, in[i]);
}

}  // namespace

Result<std::string> base64_decode(std::string_view text) {
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t length = text.size();
    const std::size_t remainder = length % 4;

    if (remainder == 1) {
        unsigned char last = in[length - 1];
        if (last != PAD && SYMBOL_VALUES[last] == INVALID) return std::unexpected(invalid_symbol(length - 1, last));
    }

    // The last quad, complete or not, may hold padding and is decoded apart.
    std::size_t body = length - remainder;
    if (remainder == 0) body = body >= 4 ? body - 4 : 0;

    std::string out;
    std::string error;
    std::size_t written = 0;
    out.resize_and_overwrite(body / 4 * 3 + 3, [&](char* dst, std::size_t) {
        std::size_t i = 0;
        for (; i + 8 <= body; i += 8) {
            std::uint32_t a = decode_quad(in + i);
            std::uint32_t b = decode_quad(in + i + 4);
            if ((a | b) & 0xff000000u) break;
            store_triple(dst + written, a);
            store_triple(dst + written + 3, b);
            written += 6;
        }
        for (; i < body; i += 4) {
            std::uint32_t a = decode_quad(in + i);
            if (a & 0xff000000u) {
                error = invalid_symbol_in_quad(in + i, i);
                return written;
            }
            store_triple(dst + written, a);
            written += 3;
        }

        unsigned char values[4] = {0, 0, 0, 0};
        std::size_t symbols = 0;
        std::size_t pads = 0;
        std::size_t first_pad = 0;
        unsigned char last_symbol = 0;
        for (std::size_t k = body; k < length; ++k) {
            unsigned char byte = in[k];
            if (byte == PAD) {
                if (k - body < 2) {
                    error = invalid_symbol(k, byte);
                    return written;
                }
                if (pads == 0) first_pad = k;
                ++pads;
                continue;
            }
            if (pads > 0) {
                error = invalid_symbol(first_pad, PAD);
                return written;
            }
            if (SYMBOL_VALUES[byte] == INVALID) {
                error = invalid_symbol(k, byte);
                return written;
            }
            last_symbol = byte;
            values[symbols++] = SYMBOL_VALUES[byte];
        }
        if (length > 0 && symbols < 2) {
            error = format_text("Invalid input length: {}", body + symbols);
            return written;
        }
        if ((symbols + pads) % 4 != 0) {
            error = "Invalid padding";
            return written;
        }
        std::uint32_t bits = static_cast<std::uint32_t>(values[0]) << 18 | static_cast<std::uint32_t>(values[1]) << 12 |
                             static_cast<std::uint32_t>(values[2]) << 6 | values[3];
        std::size_t tail_bytes = symbols * 6 / 8;
        std::uint32_t unused_bits = (1u << (24 - tail_bytes * 8)) - 1;
        if (bits & unused_bits) {
            error = format_text("Invalid last symbol {}, offset {}.", static_cast<unsigned>(last_symbol),
                                body + symbols - 1);
            return written;
        }
        for (std::size_t t = 0; t < tail_bytes; ++t) dst[written++] = static_cast<char>(bits >> (16 - 8 * t));
        return written;
    });
    if (!error.empty()) return std::unexpected(std::move(error));
    return out;
}

std::string base64_encode(std::string_view bytes) {
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t length = bytes.size();
    const std::size_t whole = length / 3 * 3;
    const std::size_t size = (length + 2) / 3 * 4;
    std::string out;
    // The size is ours, not the callback's second argument: libstdc++ 12 may
    // pass the grown capacity there.
    out.resize_and_overwrite(size, [&](char* dst, std::size_t) {
        char* o = dst;
        for (std::size_t i = 0; i < whole; i += 3) {
            std::uint32_t n = static_cast<std::uint32_t>(in[i]) << 16 | static_cast<std::uint32_t>(in[i + 1]) << 8 | in[i + 2];
            std::memcpy(o, SYMBOL_PAIRS[n >> 12].data(), 2);
            std::memcpy(o + 2, SYMBOL_PAIRS[n & 0xfff].data(), 2);
            o += 4;
        }
        std::size_t left = length - whole;
        if (left > 0) {
            std::uint32_t n = static_cast<std::uint32_t>(in[whole]) << 16;
            if (left == 2) n |= static_cast<std::uint32_t>(in[whole + 1]) << 8;
            o[0] = ALPHABET[n >> 18];
            o[1] = ALPHABET[(n >> 12) & 63];
            o[2] = left == 2 ? ALPHABET[(n >> 6) & 63] : '=';
            o[3] = '=';
        }
        return size;
    });
    return out;
}

}  // namespace quelm
