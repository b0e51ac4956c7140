// UTF-8 decoding, replacement and cutting, and the white space trim, over
// any bytes, against a validator written apart.
#include <filesystem>
#include <string>

#include "base/unicode_text.h"
#include "base/utf8.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    auto text = quelm::fuzz::as_text(data, size);
    bool valid = quelm::fuzz::well_formed_utf8(text);
    // The library validator must agree with the separately written validator on every input.
    FUZZ_CHECK(quelm::is_valid_utf8(text) == valid);

    auto lossy = quelm::utf8_lossy(text);
    FUZZ_CHECK(quelm::fuzz::well_formed_utf8(lossy));
    if (valid) FUZZ_CHECK(lossy == text);
    // Decoding to code points and encoding them back must give the lossy text, so both lossy paths
    // replace the same bytes.
    auto code_points = quelm::decode_utf8_lossy(text);
    FUZZ_CHECK(quelm::encode_utf8(code_points) == lossy);

    // Character by character, the strict and the lossy decoders agree on
    // every well-formed character and on where it ends.
    std::size_t at = 0;
    // This counter indexes code_points, so the per-character and whole-text decoders must step
    // through the text in the same units.
    std::size_t characters = 0;
    while (at < text.size()) {
        auto rest = text.substr(at);
        auto lossy_char = quelm::decode_utf8_char_lossy(rest);
        // Each step takes 1 to 4 bytes and never runs past the end, so the loop always advances
        // and stops.
        FUZZ_CHECK(lossy_char.length >= 1 && lossy_char.length <= 4 && lossy_char.length <= rest.size());
        FUZZ_CHECK(characters < code_points.size() && code_points[characters] == lossy_char.code_point);
        if (auto strict = quelm::decode_utf8_char(rest)) {
            FUZZ_CHECK(strict->code_point == lossy_char.code_point && strict->length == lossy_char.length);
            std::string encoded;
            quelm::append_utf8(encoded, strict->code_point);
            FUZZ_CHECK(encoded == rest.substr(0, strict->length));
        } else {
            // Where the strict decoder refuses, the lossy one yields U+FFFD, and the bytes it
            // consumed are not well formed on their own.
            FUZZ_CHECK(lossy_char.code_point == 0xFFFD);
            FUZZ_CHECK(!quelm::fuzz::well_formed_utf8(rest.substr(0, lossy_char.length)));
        }
        at += lossy_char.length;
        ++characters;
    }
    FUZZ_CHECK(characters == code_points.size());

    // The first n characters: a front of the text, cut on a character's end.
    for (std::size_t count : {std::size_t{0}, std::size_t{1}, characters / 2, characters, characters + 1}) {
        // The count characters + 1 asks for more than there are, so the front must stop at the
        // text's end: the decoded size is min(count, characters).
        auto front = quelm::first_utf8_chars(text, count);
        FUZZ_CHECK(front.data() == text.data() && front.size() <= text.size());
        FUZZ_CHECK(quelm::decode_utf8_lossy(front).size() == std::min(count, characters));
        if (valid) FUZZ_CHECK(quelm::fuzz::well_formed_utf8(front));
    }

    // The trimmed text must be a view inside the input, must not start with white space, and must
    // not change when trimmed again.
    auto trimmed = quelm::trim_unicode_white_space(text);
    FUZZ_CHECK(trimmed.data() >= text.data() && trimmed.data() + trimmed.size() <= text.data() + text.size());
    if (!trimmed.empty()) {
        if (auto first = quelm::decode_utf8_char(trimmed)) FUZZ_CHECK(!quelm::is_unicode_white_space(first->code_point));
    }
    FUZZ_CHECK(quelm::trim_unicode_white_space(trimmed) == trimmed);
    if (valid) FUZZ_CHECK(quelm::fuzz::well_formed_utf8(trimmed));

    FUZZ_CHECK(quelm::fuzz::well_formed_utf8(quelm::path_to_text(std::filesystem::path(std::string(text)))));

    // Any code point appended comes out well formed.
    if (size >= 4) {
        // Four input bytes form the value little-endian. For example, 0x41 0x00 0x00 0x00 gives
        // U+0041.
        char32_t code = static_cast<char32_t>(data[0]) | static_cast<char32_t>(data[1]) << 8 |
                        static_cast<char32_t>(data[2]) << 16 | static_cast<char32_t>(data[3]) << 24;
        std::string out;
        quelm::append_utf8(out, code);
        FUZZ_CHECK(quelm::fuzz::well_formed_utf8(out) && !out.empty());
        auto back = quelm::decode_utf8_char(out);
        FUZZ_CHECK(back && back->length == out.size());
        // Surrogates and values above 0x10FFFF come back as U+FFFD, so 0xD800 decodes as the
        // replacement. Every other value round-trips exactly, as one character spanning the whole
        // output.
        bool character = code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF);
        FUZZ_CHECK(back->code_point == (character ? code : 0xFFFD));
    }
    return 0;
}
