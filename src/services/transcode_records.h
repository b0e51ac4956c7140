#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "base/status.h"

namespace quelm {

// One transcoding job as the page asks for it. Field order is the order of
// the array form and of the missing-field tests.
struct TranscodeRequest {
    std::string job_id;
    std::string src_b64;
    std::string src_ext;
    std::uint32_t target_height = 0;
    std::string codec;
};

struct TranscodeResult {
    std::string out_b64;
    std::uint64_t size_before = 0;
    std::uint64_t size_after = 0;
    std::uint64_t duration_ms = 0;
};

// From the value of "req": an object (read by key) or an array of five (read
// by position). The error is the reason only; the caller wraps it in the
// argument error of the command.
Result<TranscodeRequest> read_transcode_request(const nlohmann::json& req_value);
// The same, moving the media text out of the value instead of copying it.
Result<TranscodeRequest> read_transcode_request(nlohmann::json&& req_value);

// The compact JSON object of the command's answer.
std::string write_transcode_result(const TranscodeResult& result);

}  // namespace quelm
