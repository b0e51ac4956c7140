#include <benchmark/benchmark.h>

#include "config/app_context.h"

namespace {

const quelm::AppContext& context() {
    static const quelm::AppContext built = quelm::build_app_context(quelm::make_embedded_assets());
    return built;
}

const quelm::CallingPage service_page{false, std::string("https://") + QUELM_SERVICE_DOMAIN +
                                                 "/app/channel/4821?task=17&t=3#message-99"};

void BM_plugin_command_admitted(benchmark::State& state) {
    const auto& authority = context().accessAuthority;
    for (auto _ : state)
        benchmark::DoNotOptimize(authority.admits_plugin_command("plugin:window|close", "main", "main", service_page));
}
BENCHMARK(BM_plugin_command_admitted);

void BM_plugin_command_admitted_on_subdomain(benchmark::State& state) {
    const auto& authority = context().accessAuthority;
    const quelm::CallingPage page{false, std::string("https://chat.") + QUELM_SERVICE_DOMAIN + "/app"};
    for (auto _ : state)
        benchmark::DoNotOptimize(authority.admits_plugin_command("plugin:event|listen", "main", "main", page));
}
BENCHMARK(BM_plugin_command_admitted_on_subdomain);

void BM_plugin_command_refused_key(benchmark::State& state) {
    const auto& authority = context().accessAuthority;
    for (auto _ : state)
        benchmark::DoNotOptimize(
            authority.admits_plugin_command("plugin:window|maximize", "main", "main", service_page));
}
BENCHMARK(BM_plugin_command_refused_key);

void BM_plugin_command_refused_origin(benchmark::State& state) {
    const auto& authority = context().accessAuthority;
    const quelm::CallingPage page{false, std::string("https://evil") + QUELM_SERVICE_DOMAIN + "/app"};
    for (auto _ : state)
        benchmark::DoNotOptimize(authority.admits_plugin_command("plugin:window|close", "main", "main", page));
}
BENCHMARK(BM_plugin_command_refused_origin);

void BM_app_command_admitted(benchmark::State& state) {
    const auto& authority = context().accessAuthority;
    for (auto _ : state) benchmark::DoNotOptimize(authority.admits_app_command("main", "main", service_page));
}
BENCHMARK(BM_app_command_admitted);

void BM_app_command_refused_window(benchmark::State& state) {
    const auto& authority = context().accessAuthority;
    for (auto _ : state) benchmark::DoNotOptimize(authority.admits_app_command("settings", "settings", service_page));
}
BENCHMARK(BM_app_command_refused_window);

}  // namespace
