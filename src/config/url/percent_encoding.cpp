#include "config/url/percent_encoding.h"

namespace quelm {


void append_percent_encoded(std::string& out, std::string_view bytes, PercentEncodeSet set) {
    const auto bit = static_cast<int>(set);
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::size_t run = i;
        while (run < bytes.size() && !(detail::percent_encode_table[static_cast<unsigned char>(bytes[run])] >> bit & 1))
            ++run;
        out.append(bytes.data() + i, run - i);
        if (run == bytes.size()) break;
        append_percent_encoded_byte(out, bytes[run], set);
        i = run + 1;
    }
}

std::string percent_encoded(std::string_view bytes, PercentEncodeSet set) {
    std::string out;
    append_percent_encoded(out, bytes, set);
    return out;
}

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string percent_decode(std::string_view input) {
    std::string out;
    out.reserve(input.size());
    for (std::size_t i = 0; i < input.size(); ++i) {
        if (input[i] == '%' && i + 2 < input.size()) {
            int high = hex_value(input[i + 1]);
            int low = hex_value(input[i + 2]);
            if (high >= 0 && low >= 0) {
                out += static_cast<char>(high * 16 + low);
                i += 2;
                continue;
            }
        }
        out += input[i];
    }
    return out;
}

}  // namespace quelm
