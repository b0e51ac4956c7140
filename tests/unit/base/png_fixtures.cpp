/*
 * Builds PNG byte strings for decoder tests. The libspng helpers make a context that encodes into
 * a buffer, set its header and optional chunks, encode, then copy out and free the library's
 * buffer. Any nonzero libspng return code becomes an exception. png_header_only assembles the
 * signature and one IHDR chunk by hand, with a bitwise CRC-32 over the chunk type and data.
 */
#include "unit/base/png_fixtures.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace quelm::testing {

namespace {

// Deleter so the context is freed whenever a helper returns or check throws.
struct ContextFree {
    void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};
using Context = std::unique_ptr<spng_ctx, ContextFree>;

void check(int rc, const char* step) {
    if (rc) throw std::runtime_error(std::string(step) + ": " + spng_strerror(rc));
}

Context new_encoder(spng_ihdr ihdr) {
    Context ctx(spng_ctx_new(SPNG_CTX_ENCODER));
    check(spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1), "to buffer");
    check(spng_set_ihdr(ctx.get(), &ihdr), "ihdr");
    return ctx;
}

std::vector<std::uint8_t> take_buffer(spng_ctx* ctx) {
    std::size_t size = 0;
    int error = 0;
    void* buffer = spng_get_png_buffer(ctx, &size, &error);
    check(error, "get buffer");
    // The buffer comes from libspng and is the caller's to release, so it is copied into the
    // vector and then freed.
    std::vector<std::uint8_t> out(static_cast<std::uint8_t*>(buffer), static_cast<std::uint8_t*>(buffer) + size);
    std::free(buffer);
    return out;
}

}  // namespace

std::vector<std::uint8_t> encode_png(const spng_ihdr& ihdr, std::span<const std::uint8_t> raw, const spng_plte* plte,
                                     const spng_trns* trns) {
    auto ctx = new_encoder(ihdr);
    if (plte) {
        // The setters take non-const pointers, so the caller's const chunk is copied first.
        spng_plte copy = *plte;
        check(spng_set_plte(ctx.get(), &copy), "plte");
    }
    if (trns) {
        spng_trns copy = *trns;
        check(spng_set_trns(ctx.get(), &copy), "trns");
    }
    check(spng_encode_image(ctx.get(), raw.data(), raw.size(), SPNG_FMT_RAW, SPNG_ENCODE_FINALIZE), "encode");
    return take_buffer(ctx.get());
}

std::vector<std::uint8_t> encode_large_gray_png(std::uint32_t width, std::uint32_t height) {
    auto ctx = new_encoder({width, height, 1, SPNG_COLOR_TYPE_GRAYSCALE, 0, 0, 0});
    // A null image with the progressive flag only starts the encode; the rows are then fed one at
    // a time.
    check(spng_encode_image(ctx.get(), nullptr, 0, SPNG_FMT_PNG, SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE),
          "start");
    // At one bit per pixel a row takes (width + 7) / 8 bytes, e.g. 1250 for width 10000, and every
    // row repeats the bits of 0x5A.
    std::vector<std::uint8_t> row((width + 7) / 8, 0x5A);
    for (std::uint32_t y = 0; y < height; ++y) {
        int rc = spng_encode_row(ctx.get(), row.data(), row.size());
        if (rc == SPNG_EOI) break;
        check(rc, "row");
    }
    return take_buffer(ctx.get());
}

std::vector<std::uint8_t> encode_png_with_text(std::size_t text_bytes) {
    auto ctx = new_encoder({2, 2, 8, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 0, 0, 0});
    // A run of one letter compresses to little, so the zTXt chunk stays small while inflating to
    // text_bytes; text must outlive the encode call.
    std::string text(text_bytes, 'a');
    spng_text chunk{};
    std::strcpy(chunk.keyword, "Comment");
    chunk.type = SPNG_ZTXT;
    chunk.length = text.size();
    chunk.text = text.data();
    check(spng_set_text(ctx.get(), &chunk, 1), "text");
    std::vector<std::uint8_t> pixels(16, 0x40);
    check(spng_encode_image(ctx.get(), pixels.data(), pixels.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE), "encode");
    return take_buffer(ctx.get());
}

std::vector<std::uint8_t> encode_rgba_png(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgba) {
    return encode_png({width, height, 8, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 0, 0, 0}, rgba);
}

}  // namespace quelm::testing

namespace quelm::testing {

namespace {

std::uint32_t crc32(std::span<const std::uint8_t> bytes) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::uint8_t byte : bytes) {
        crc ^= byte;
        // 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, so the
        // polynomial is XORed in without a branch.
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    // Most significant byte first, as PNG stores integers: 13 becomes 00 00 00 0D.
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

}  // namespace

std::vector<std::uint8_t> png_header_only(std::uint32_t width, std::uint32_t height, std::uint8_t bit_depth,
                                          std::uint8_t color_type) {
    std::vector<std::uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    put_u32(out, 13);
    // The chunk CRC covers the type and data but not the length, so its range starts here.
    std::size_t type_at = out.size();
    out.insert(out.end(), {'I', 'H', 'D', 'R'});
    put_u32(out, width);
    put_u32(out, height);
    // Compression, filter and interlace methods are all zero; the whole file is 33 bytes, with no
    // IDAT or IEND.
    out.insert(out.end(), {bit_depth, color_type, 0, 0, 0});
    put_u32(out, crc32(std::span(out).subspan(type_at)));
    return out;
}

}  // namespace quelm::testing
