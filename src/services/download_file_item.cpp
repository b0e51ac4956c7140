#include "services/download_file_item.h"

#include "base/json_reader.h"

namespace quelm {
namespace {

constexpr std::string_view RECORD_NAME = "struct DownloadFileItem";
constexpr std::string_view RECORD_LENGTH = "struct DownloadFileItem with 2 elements";

Result<DownloadFileItem> read_object(const nlohmann::json& value) {
    // Keys are walked in byte order, so "filename" is checked before "url".
    std::optional<std::string> filename, url;
    for (const auto& [key, field] : value.items()) {
        if (key != "filename" && key != "url") continue;
        auto text = read_json_string(field);
        if (!text) return std::unexpected(text.error());
        (key == "url" ? url : filename) = std::move(*text);
    }
    if (!url) return std::unexpected(missing_field_text("url"));
    if (!filename) return std::unexpected(missing_field_text("filename"));
    return DownloadFileItem{std::move(*url), std::move(*filename)};
}

Result<DownloadFileItem> read_array(const nlohmann::json& value) {
    if (value.empty()) return std::unexpected(invalid_length_text(0, RECORD_LENGTH));
    auto url = read_json_string(value[0]);
    if (!url) return std::unexpected(url.error());
    if (value.size() == 1) return std::unexpected(invalid_length_text(1, RECORD_LENGTH));
    auto filename = read_json_string(value[1]);
    if (!filename) return std::unexpected(filename.error());
    if (value.size() > 2) return std::unexpected(invalid_length_text(value.size(), "fewer elements in array"));
    return DownloadFileItem{std::move(*url), std::move(*filename)};
}

}  // namespace

Result<DownloadFileItem> read_download_file_item(const nlohmann::json& value) {
    if (value.is_object()) return read_object(value);
    if (value.is_array()) return read_array(value);
    return std::unexpected(invalid_type_text(value, RECORD_NAME));
}

}  // namespace quelm
