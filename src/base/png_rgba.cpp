#include "base/png_rgba.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include <spng.h>

#include "base/format_text.h"

namespace quelm {

namespace {

// libspng's allocator hooks carry no context, so the budget of the decode
// running on this thread lives here. Each block remembers its size so that
// frees and reallocs give their bytes back.
thread_local std::size_t t_budget_left = 0;

struct alignas(std::max_align_t) BlockHeader {
    std::size_t size;
};

void* SPNG_CDECL budget_malloc(std::size_t size) {
    if (size > t_budget_left) return nullptr;
    auto* header = static_cast<BlockHeader*>(std::malloc(sizeof(BlockHeader) + size));
    if (!header) return nullptr;
    header->size = size;
    t_budget_left -= size;
    return header + 1;
}

void SPNG_CDECL budget_free(void* block) {
    if (!block) return;
    auto* header = static_cast<BlockHeader*>(block) - 1;
    t_budget_left += header->size;
    std::free(header);
}

void* SPNG_CDECL budget_realloc(void* block, std::size_t size) {
    if (!block) return budget_malloc(size);
    auto* header = static_cast<BlockHeader*>(block) - 1;
    std::size_t old_size = header->size;
    if (size > old_size && size - old_size > t_budget_left) return nullptr;
    auto* moved = static_cast<BlockHeader*>(std::realloc(header, sizeof(BlockHeader) + size));
    if (!moved) return nullptr;
    t_budget_left = t_budget_left + old_size - size;
    moved->size = size;
    return moved + 1;
}

void* SPNG_CDECL budget_calloc(std::size_t count, std::size_t size) {
    if (size != 0 && count > SIZE_MAX / size) return nullptr;
    void* block = budget_malloc(count * size);
    if (block) std::memset(block, 0, count * size);
    return block;
}

struct ContextFree {
    void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};

std::string decoder_error(int code) {
    if (code == SPNG_EMEM)
        return format_text("PNG decode failed: out of memory (at most {} bytes besides the pixels)",
                           PNG_DECODER_WORK_LIMIT);
    return format_text("PNG decode failed: {}", spng_strerror(code));
}

}  // namespace

Result<RgbaImage> decode_png_rgba(std::span<const std::uint8_t> bytes) {
    static constexpr std::uint8_t PNG_SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (bytes.size() < sizeof PNG_SIGNATURE || !std::equal(std::begin(PNG_SIGNATURE), std::end(PNG_SIGNATURE), bytes.begin()))
        return std::unexpected(std::string("PNG decode failed: not a PNG file"));

    t_budget_left = PNG_DECODER_WORK_LIMIT;
    spng_alloc alloc{budget_malloc, budget_realloc, budget_calloc, budget_free};
    std::unique_ptr<spng_ctx, ContextFree> ctx(spng_ctx_new2(&alloc, 0));
    if (!ctx) return std::unexpected(decoder_error(SPNG_EMEM));

    if (int rc = spng_set_png_buffer(ctx.get(), bytes.data(), bytes.size())) return std::unexpected(decoder_error(rc));
    spng_ihdr ihdr{};
    if (int rc = spng_get_ihdr(ctx.get(), &ihdr)) return std::unexpected(decoder_error(rc));
    if (std::uint64_t{ihdr.width} * ihdr.height > PNG_DECODE_PIXEL_LIMIT)
        return std::unexpected(format_text("PNG decode failed: {} x {} pixels, more than the limit of {} pixels",
                                           ihdr.width, ihdr.height, PNG_DECODE_PIXEL_LIMIT));
    std::size_t pixel_bytes = 0;
    if (int rc = spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &pixel_bytes))
        return std::unexpected(decoder_error(rc));

    RgbaImage image;
    image.width = ihdr.width;
    image.height = ihdr.height;
    try {
        image.pixels.resize(pixel_bytes);
    } catch (const std::bad_alloc&) {
        return std::unexpected(decoder_error(SPNG_EMEM));
    }
    if (int rc = spng_decode_image(ctx.get(), image.pixels.data(), pixel_bytes, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS))
        return std::unexpected(decoder_error(rc));
    return image;
}

RgbaImage expect_tray_png(Result<RgbaImage> decoded) {
    if (decoded) return std::move(*decoded);
    std::string quoted;
    for (char c : decoded.error()) {
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
    }
    std::string line = format_text("tray-default.png 디코드 실패 — 빌드 시점 PNG 손상 의심: \"{}\"\n", quoted);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    // Mid-dispatch in the event loop: leave without running exit handlers.
    std::_Exit(101);
}

}  // namespace quelm
