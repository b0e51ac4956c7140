#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "base/base64.h"

namespace {

std::string random_bytes(std::size_t size) {
    std::mt19937_64 rng(42);
    std::string bytes(size, '\0');
    for (auto& b : bytes) b = static_cast<char>(rng());
    return bytes;
}

// A 20 MB media file is what a transcoding request carries.
constexpr std::size_t MEDIA_SIZE = 20 << 20;

void bm_base64_encode(benchmark::State& state) {
    const std::string bytes = random_bytes(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(quelm::base64_encode(bytes));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void bm_base64_decode(benchmark::State& state) {
    const std::string text = quelm::base64_encode(random_bytes(static_cast<std::size_t>(state.range(0))));
    for (auto _ : state) benchmark::DoNotOptimize(quelm::base64_decode(text));
    // Throughput counts the decoded bytes, as for the encoder.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

}  // namespace

BENCHMARK(bm_base64_encode)->Arg(64 << 10)->Arg(MEDIA_SIZE)->Unit(benchmark::kMillisecond);
BENCHMARK(bm_base64_decode)->Arg(64 << 10)->Arg(MEDIA_SIZE)->Unit(benchmark::kMillisecond);
