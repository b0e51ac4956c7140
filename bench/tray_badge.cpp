// The taskbar badge through the portable path (base64, PNG decode, a window
// that takes the image), the PNG decoder at its limits, and the shortcut
// decision's allocations for keys it passes on.
#include <benchmark/benchmark.h>
#include <spng.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <random>

#include "base/base64.h"
#include "base/png_rgba.h"
#include "shell/shortcut_hook.h"
#include "shell/tray_commands.h"
#include "support/fakes/fake_window.h"

namespace {

std::atomic<std::size_t> g_allocations{0};

}  // namespace

// Counting replacements of the global allocation functions, for the check
// that passed keys allocate nothing. GCC takes free() after the replaced
// operator new for a mismatch; here it is the pair.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace quelm {
namespace {

struct EncoderFree {
    void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};

// image: the whole picture in the PNG's own layout, or a single row that
// every row repeats (encoded row by row, for pictures too big to hold twice).
std::string encode(spng_ihdr ihdr, const std::vector<std::uint8_t>& image, std::size_t row_bytes) {
    std::unique_ptr<spng_ctx, EncoderFree> ctx(spng_ctx_new(SPNG_CTX_ENCODER));
    spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
    spng_set_ihdr(ctx.get(), &ihdr);
    if (image.size() == row_bytes * ihdr.height) {
        spng_encode_image(ctx.get(), image.data(), image.size(), SPNG_FMT_RAW, SPNG_ENCODE_FINALIZE);
    } else {
        spng_encode_image(ctx.get(), nullptr, 0, SPNG_FMT_RAW, SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE);
        for (std::uint32_t y = 0; y < ihdr.height; ++y)
            if (spng_encode_row(ctx.get(), image.data(), row_bytes) == SPNG_EOI) break;
    }
    std::size_t size = 0;
    int error = 0;
    auto* buffer = static_cast<char*>(spng_get_png_buffer(ctx.get(), &size, &error));
    std::string png(buffer, size);
    std::free(buffer);
    return png;
}

std::vector<std::uint8_t> noise(std::size_t bytes) {
    std::mt19937 rng(7);
    std::vector<std::uint8_t> out(bytes);
    for (auto& b : out) b = static_cast<std::uint8_t>(rng());
    return out;
}

void BM_SetTaskbarBadge64(benchmark::State& state) {
    // A drawn badge: a disc with a smooth edge, the kind of picture a page sends.
    std::vector<std::uint8_t> rgba;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            double d = std::hypot(x - 31.5, y - 31.5);
            auto alpha = static_cast<std::uint8_t>(std::clamp((31.5 - d) * 255.0, 0.0, 255.0));
            rgba.insert(rgba.end(), {239, 68, 68, alpha});
        }
    std::string png_b64 = base64_encode(encode({64, 64, 8, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 0, 0, 0}, rgba, 256));
    testing::FakeWindow window;
    for (auto _ : state) {
        auto status = set_taskbar_badge(window, 3, png_b64);
        if (!status) state.SkipWithError(status.error().c_str());
    }
    state.counters["b64_bytes"] = static_cast<double>(png_b64.size());
}
BENCHMARK(BM_SetTaskbarBadge64)->Repetitions(10)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);

// The largest picture the decoder accepts, in its slowest colour forms: how
// long a page's badge can hold the event-loop thread, and the memory it takes.
void BM_DecodeAtPixelLimit(benchmark::State& state) {
    const std::uint32_t side = 2048;
    std::string png;
    if (state.range(0) == 0) {
        png = encode({side, side, 1, SPNG_COLOR_TYPE_GRAYSCALE, 0, 0, 0}, noise(side / 8), side / 8);
        state.SetLabel("grey 1 bit");
    } else {
        png = encode({side, side, 16, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 0, 0, 0}, noise(std::size_t{side} * side * 8),
                     std::size_t{side} * 8);
        state.SetLabel("RGBA 16 bit noise");
    }
    std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(png.data()), png.size());
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    for (auto _ : state) {
        auto image = decode_png_rgba(bytes);
        if (!image) state.SkipWithError(image.error().c_str());
        benchmark::DoNotOptimize(image);
    }
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    state.counters["png_MB"] = png.size() / 1e6;
    state.counters["rgba_MB"] = side * side * 4 / 1e6;
    state.counters["peak_rss_MB"] = after.ru_maxrss / 1024.0;
}
BENCHMARK(BM_DecodeAtPixelLimit)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_Refuse10000Square(benchmark::State& state) {
    std::vector<std::uint8_t> row(10'000 / 8 + 1, 0x5A);
    std::string png = encode({10'000, 10'000, 1, SPNG_COLOR_TYPE_GRAYSCALE, 0, 0, 0}, row, row.size());
    std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(png.data()), png.size());
    for (auto _ : state) {
        auto image = decode_png_rgba(bytes);
        if (image) state.SkipWithError("a 10000 x 10000 picture was decoded");
        benchmark::DoNotOptimize(image);
    }
}
BENCHMARK(BM_Refuse10000Square)->Unit(benchmark::kMicrosecond);

// A small file whose compressed text chunk inflates to 256 MiB: refused at the
// decoder's work limit instead of being inflated on the event-loop thread.
void BM_RefuseTextBomb(benchmark::State& state) {
    std::unique_ptr<spng_ctx, EncoderFree> ctx(spng_ctx_new(SPNG_CTX_ENCODER));
    spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
    spng_ihdr ihdr{2, 2, 8, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 0, 0, 0};
    spng_set_ihdr(ctx.get(), &ihdr);
    std::string text(std::size_t{256} << 20, 'a');
    spng_text chunk{};
    std::strcpy(chunk.keyword, "Comment");
    chunk.type = SPNG_ZTXT;
    chunk.length = text.size();
    chunk.text = text.data();
    spng_set_text(ctx.get(), &chunk, 1);
    std::vector<std::uint8_t> pixels(16, 0x40);
    spng_encode_image(ctx.get(), pixels.data(), pixels.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
    std::size_t size = 0;
    int error = 0;
    auto* png = static_cast<std::uint8_t*>(spng_get_png_buffer(ctx.get(), &size, &error));
    for (auto _ : state) {
        auto image = decode_png_rgba(std::span<const std::uint8_t>(png, size));
        if (image) state.SkipWithError("the text chunk was inflated");
        benchmark::DoNotOptimize(image);
    }
    state.counters["png_KB"] = size / 1e3;
    std::free(png);
}
BENCHMARK(BM_RefuseTextBomb)->Iterations(5)->Unit(benchmark::kMillisecond);

// Every key the decision passes on, as key-down and key-up; the run fails if
// any of them allocates.
void BM_ShortcutDecisionPassedKeys(benchmark::State& state) {
    std::vector<ShortcutKeyEvent> keys;
    for (std::uint32_t vk = 0; vk < 256; ++vk)
        for (int mods = 0; mods < 4; ++mods)
            for (bool down : {true, false}) {
                ShortcutKeyEvent key{down, true, vk, (mods & 1) != 0, (mods & 2) != 0};
                if (!shortcut_payload(key)) keys.push_back(key);
            }
    AppHandleCell cell;  // an app is never reached for a passed key
    std::size_t allocations = 0;
    std::size_t decided = 0;
    for (auto _ : state) {
        std::size_t start = g_allocations.load(std::memory_order_relaxed);
        for (const auto& key : keys) benchmark::DoNotOptimize(handle_shortcut_key(key, cell));
        allocations += g_allocations.load(std::memory_order_relaxed) - start;
        decided += keys.size();
    }
    if (allocations) state.SkipWithError("a passed key allocated");
    state.counters["allocations_per_key"] = static_cast<double>(allocations) / static_cast<double>(decided);
    state.counters["passed_keys"] = static_cast<double>(keys.size());
    state.SetItemsProcessed(static_cast<std::int64_t>(decided));
}
BENCHMARK(BM_ShortcutDecisionPassedKeys);

}  // namespace
}  // namespace quelm
