#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "ports/app_handle.h"
#include "ports/sidecar_process.h"

namespace quelm {

inline constexpr std::string_view TRANSCODE_PROGRESS_EVENT = "transcode-progress";

// The payload of "transcode-progress".
struct TranscodeProgress {
    std::string jobId;
    double percent = 0;
};
nlohmann::json to_json(const TranscodeProgress& progress);

// Turns the encoder's output into progress events until it ends: the total
// duration from the first usable "Duration: " on standard error, then one
// event per usable "out_time_us=" line on standard output, or per progress
// block without one from its "frame=" count over the first video stream's
// frame rate; at most 99, and never below the last event. Gives the
// termination event, or none when the channel closed without one.
std::optional<SidecarEvent> read_transcode_progress(AppHandlePtr app, std::string job_id, std::unique_ptr<SidecarEvents> events);

// "H:M:S" or "H:M:S.ff" in microseconds. Only the first two fraction
// characters count, as hundredths.
std::optional<std::uint64_t> parse_ffmpeg_time(std::string_view text);

}  // namespace quelm
