// How long a toast's XML takes to render from its record and to check for
// bytes it cannot hold (both in show_toast on the main thread), for a
// chat-sized and a huge body.
#include <benchmark/benchmark.h>

#include "services/toast_xml.h"

namespace {

std::string message_body(std::size_t size) {
    std::string body;
    while (body.size() < size) body += "Lunch at <12:30> & \"the usual\" place?\n";
    return body;
}

void BM_XmlEscape(benchmark::State& state) {
    auto body = message_body(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(quelm::xml_escape(body));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_XmlEscape)->Arg(200)->Arg(4 << 20);

void BM_LoadToastXml(benchmark::State& state) {
    quelm::ToastRecord toast;
    toast.title = "Kim";
    toast.body_lines = {message_body(static_cast<std::size_t>(state.range(0)))};
    toast.image_url = "file:///home/u/a.png";
    toast.sound = quelm::ToastSound::desktop_notification;
    for (auto _ : state) {
        quelm::ToastRequest request;
        benchmark::DoNotOptimize(quelm::load_toast_xml(request, toast));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_LoadToastXml)->Arg(200)->Arg(4 << 20);

}  // namespace
