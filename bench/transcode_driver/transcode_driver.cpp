// Runs one transcoding request the way the client does (the call's JSON text
// in, the answer's JSON text out) and prints its figures as one JSON line.
// "prepare" writes the request that the page would send, so that its making
// is not counted.

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "base/base64.h"
#include "linux/io/posix_sidecar_launcher.h"
#include "services/transcode_jobs.h"
#include "services/transcode_records.h"
#include "support/fakes/fake_app.h"

namespace {

// Peak resident memory of this process (the encoder is not counted).
long status_kib(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::strlen(key)));
    return -1;
}
long peak_rss_kib() { return status_kib("VmHWM:"); }
long rss_kib() { return status_kib("VmRSS:"); }

std::string read_all(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

int prepare(const char* media, const char* request_path, std::uint32_t height, const std::string& codec) {
    std::ofstream(request_path, std::ios::binary) << nlohmann::json{{"req",
                                                                     {{"job_id", "bench"},
                                                                      {"src_b64", quelm::base64_encode(read_all(media))},
                                                                      {"src_ext", "mp4"},
                                                                      {"target_height", height},
                                                                      {"codec", codec}}}}
                                                         .dump();
    return 0;
}

// Starts a new peak for VmHWM.
void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int run(const char* request_path, const char* sidecar_folder, const char* output) {
    auto launcher = quelm::linux_shell::make_linux_sidecar_launcher(sidecar_folder);
    auto app = std::make_shared<quelm::testing::FakeApp>();
    app->sidecar_port = launcher.get();

    // The bridge's part: the call's JSON text, as the page sends it, parsed.
    auto started = std::chrono::steady_clock::now();
    auto call = nlohmann::json::parse(read_all(request_path));
    const double parse_seconds = seconds_since(started);
    const long parse_peak_kib = peak_rss_kib();
    reset_peak_rss();
    const long command_start_kib = rss_kib();

    // The command's part: from the value of "req" to the answer's text.
    started = std::chrono::steady_clock::now();
    auto request = quelm::read_transcode_request(std::move(call.at("req")));
    call = nullptr;
    if (!request) {
        std::cerr << request.error() << "\n";
        return 1;
    }
    auto result = quelm::transcode_video(app, std::move(*request));
    if (!result) {
        std::cerr << result.error() << "\n";
        return 1;
    }
    const std::string answer = quelm::write_transcode_result(*result);
    const double command_seconds = seconds_since(started);
    const long command_peak_kib = peak_rss_kib();

    std::ofstream(output, std::ios::binary) << quelm::base64_decode(result->out_b64).value();
    std::printf(
        "{\"parse_seconds\":%.3f,\"parse_peak_rss_kib\":%ld,\"command_seconds\":%.3f,\"command_start_rss_kib\":%ld,\"command_peak_rss_kib\":%ld,"
        "\"duration_ms\":%llu,\"size_before\":%llu,\"size_after\":%llu,\"answer_bytes\":%zu,"
        "\"progress_events\":%zu}\n",
        parse_seconds, parse_peak_kib, command_seconds, command_start_kib, command_peak_kib,
        static_cast<unsigned long long>(result->duration_ms), static_cast<unsigned long long>(result->size_before),
        static_cast<unsigned long long>(result->size_after), answer.size(), app->events().size());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "prepare" && argc >= 4)
        return prepare(argv[2], argv[3], argc > 4 ? static_cast<std::uint32_t>(std::stoul(argv[4])) : 720,
                       argc > 5 ? argv[5] : "libx264");
    if (mode == "run" && argc == 5) return run(argv[2], argv[3], argv[4]);
    std::cerr << "usage: transcode_driver prepare MEDIA REQUEST_JSON [HEIGHT [CODEC]]\n"
                 "       transcode_driver run REQUEST_JSON SIDECAR_FOLDER OUTPUT\n";
    return 2;
}
