#include "services/transcode_records.h"

#include <array>
#include <string_view>

#include "base/format_text.h"
#include "base/json_reader.h"

namespace quelm {
namespace {

constexpr std::array<std::string_view, 5> FIELD_NAMES = {"job_id", "src_b64", "src_ext", "target_height", "codec"};
constexpr std::string_view STRUCT_NAME = "struct TranscodeRequest";

// Reads field `index` (declaration order) from `value` into `request`.
Status read_field(std::size_t index, const nlohmann::json& value, TranscodeRequest& request) {
    if (index == 3) {
        auto height = read_json_u32(value);
        if (!height) return std::unexpected(height.error());
        request.target_height = *height;
        return ok();
    }
    auto text = read_json_string(value);
    if (!text) return std::unexpected(text.error());
    std::string* fields[] = {&request.job_id, &request.src_b64, &request.src_ext, nullptr, &request.codec};
    *fields[index] = std::move(*text);
    return ok();
}

Result<TranscodeRequest> read_from_object(const nlohmann::json& object) {
    TranscodeRequest request;
    std::array<bool, 5> seen{};
    // The object keeps its keys sorted by byte, so this walk is in key order.
    for (auto it = object.begin(); it != object.end(); ++it) {
        for (std::size_t i = 0; i < FIELD_NAMES.size(); ++i) {
            if (it.key() != FIELD_NAMES[i]) continue;
            if (auto read = read_field(i, it.value(), request); !read) return std::unexpected(read.error());
            seen[i] = true;
        }
    }
    for (std::size_t i = 0; i < FIELD_NAMES.size(); ++i)
        if (!seen[i]) return std::unexpected(missing_field_text(FIELD_NAMES[i]));
    return request;
}

Result<TranscodeRequest> read_from_array(const nlohmann::json& array) {
    TranscodeRequest request;
    for (std::size_t i = 0; i < FIELD_NAMES.size(); ++i) {
        if (i >= array.size()) return std::unexpected(invalid_length_text(i, "struct TranscodeRequest with 5 elements"));
        if (auto read = read_field(i, array[i], request); !read) return std::unexpected(read.error());
    }
    if (array.size() > FIELD_NAMES.size())
        return std::unexpected(invalid_length_text(array.size(), "fewer elements in array"));
    return request;
}

// JSON string escaping; base64 texts pass through untouched.
void append_json_string(std::string& out, const std::string& text) {
    bool plain = true;
    for (unsigned char c : text)
        if (c < 0x20 || c == '"' || c == '\\') plain = false;
    if (plain) {
        out += '"';
        out += text;
        out += '"';
    } else {
        out += nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
}

}  // namespace

Result<TranscodeRequest> read_transcode_request(const nlohmann::json& req_value) {
    if (req_value.is_object()) return read_from_object(req_value);
    if (req_value.is_array()) return read_from_array(req_value);
    return std::unexpected(invalid_type_text(req_value, STRUCT_NAME));
}

Result<TranscodeRequest> read_transcode_request(nlohmann::json&& req_value) {
    // The media text is most of the request: take it out, leaving an empty
    // text of the same kind, so that every other check sees the same shape.
    nlohmann::json* media = nullptr;
    if (req_value.is_object()) {
        if (auto it = req_value.find("src_b64"); it != req_value.end()) media = &*it;
    } else if (req_value.is_array() && req_value.size() > 1) {
        media = &req_value[1];
    }
    std::string src_b64;
    if (media && media->is_string()) {
        src_b64 = std::move(media->get_ref<std::string&>());
        *media = std::string();
    }
    auto request = read_transcode_request(static_cast<const nlohmann::json&>(req_value));
    if (request) request->src_b64 = std::move(src_b64);
    return request;
}

std::string write_transcode_result(const TranscodeResult& result) {
    std::string out;
    out.reserve(result.out_b64.size() + 96);
    out += "{\"out_b64\":";
    append_json_string(out, result.out_b64);
    out += format_text(",\"size_before\":{},\"size_after\":{},\"duration_ms\":{}}", result.size_before,
                       result.size_after, result.duration_ms);
    return out;
}

}  // namespace quelm
