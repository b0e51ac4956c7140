// download_driver URL FOLDER [NAME]: one download_file with the real HTTP
// client into FOLDER; prints {"seconds", "peak_rss_kib", "baseline_rss_kib"}.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <string>

#include "linux/io/curl_http_client.h"
#include "services/downloads.h"
#include "support/fakes/fake_app.h"
#include "support/fakes/fake_known_folders.h"

namespace {

// The peak resident set of this process so far, from /proc.
long peak_rss_kib() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s URL FOLDER [NAME]\n", argv[0]);
        return 2;
    }
    auto http = quelm::linux_shell::make_curl_http_client();
    quelm::testing::FakeKnownFolders folders;
    folders.roaming_base = std::filesystem::path(argv[2]) / ".config";
    folders.downloads = argv[2];
    auto app = std::make_shared<quelm::testing::FakeApp>();
    app->known_folders_port = &folders;
    app->http_port = http.get();

    long baseline = peak_rss_kib();
    auto start = std::chrono::steady_clock::now();
    std::promise<quelm::Status> answered;
    auto answer = answered.get_future();
    quelm::download_file(
        app, argv[1], argc > 3 ? argv[3] : "download.bin",
        [](const quelm::AppHandlePtr&, const std::filesystem::path&, const std::string&) {},
        [&answered](quelm::Status status) { answered.set_value(std::move(status)); });
    auto status = answer.get();
    std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    if (!status) {
        std::fprintf(stderr, "download failed: %s\n", status.error().c_str());
        return 1;
    }
    std::printf("{\"seconds\": %.4f, \"peak_rss_kib\": %ld, \"baseline_rss_kib\": %ld}\n", elapsed.count(),
                peak_rss_kib(), baseline);
    return 0;
}
