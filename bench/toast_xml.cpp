// How long a toast's XML takes to build and to read back into the content the
// notifier gets (both in show_toast on the main thread), for a chat-sized and
// a huge body.
#include <benchmark/benchmark.h>

#include "services/toast_xml.h"
#include "services/message_toast.h"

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

void BM_ParseToastXml(benchmark::State& state) {
    auto xml = std::string(R"(<toast><visual><binding template="ToastGeneric"><text>Kim</text><text>)") +
               quelm::xml_escape(message_body(static_cast<std::size_t>(state.range(0)))) +
               R"(</text><image placement="appLogoOverride" src="file:///home/u/a.png" hint-crop="circle"/>)"
               R"(</binding></visual><audio src="ms-winsoundevent:Notification.Default" silent="false"/></toast>)";
    for (auto _ : state) benchmark::DoNotOptimize(quelm::parse_toast_xml(xml));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(xml.size()));
}
BENCHMARK(BM_ParseToastXml)->Arg(200)->Arg(4 << 20);

}  // namespace
