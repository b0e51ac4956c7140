#include <benchmark/benchmark.h>

#include "config/app_context.h"

namespace {

void BM_build_app_context(benchmark::State& state) {
    for (auto _ : state) {
        quelm::AppContext context = quelm::build_app_context(quelm::make_embedded_assets());
        benchmark::DoNotOptimize(context);
    }
}
BENCHMARK(BM_build_app_context)->Unit(benchmark::kMicrosecond);

}  // namespace
