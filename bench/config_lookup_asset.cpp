#include <benchmark/benchmark.h>

#include "config/asset_resolver.h"

namespace {

void BM_lookup_index_html(benchmark::State& state) {
    const quelm::EmbeddedAssets assets = quelm::make_embedded_assets();
    for (auto _ : state) benchmark::DoNotOptimize(quelm::lookup_asset(assets, "/index.html"));
}
BENCHMARK(BM_lookup_index_html)->Unit(benchmark::kMicrosecond);

void BM_resolve_login(benchmark::State& state) {
    const quelm::EmbeddedAssets assets = quelm::make_embedded_assets();
    for (auto _ : state) benchmark::DoNotOptimize(quelm::resolve_app_asset(assets, "/login"));
}
BENCHMARK(BM_resolve_login)->Unit(benchmark::kMicrosecond);

}  // namespace
