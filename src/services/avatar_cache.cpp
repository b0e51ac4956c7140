#include "services/avatar_cache.h"

#include "base/base64.h"
#include "base/io_error_text.h"
#include "base/utf8.h"
#include "base/write_file.h"
#include "config/app_context.h"
#include "ports/known_folders.h"

namespace quelm {

namespace {

bool keeps_in_key(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

std::string file_write_error(const std::error_code& error) { return "파일 쓰기 실패: " + io_error_text(error); }

}  // namespace

std::string sanitize_avatar_key(std::string_view cache_key) {
    std::string key;
    while (!cache_key.empty()) {
        // Each byte that starts no character counts as a character of its own.
        auto character = decode_utf8_char(cache_key);
        auto length = character ? character->length : 1;
        key += length == 1 && keeps_in_key(static_cast<unsigned char>(cache_key[0])) ? cache_key[0] : '_';
        cache_key.remove_prefix(length);
    }
    return key;
}

std::string file_url(const std::filesystem::path& path) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string url = "file://";
    for (unsigned char c : path.native()) {
        if (keeps_in_key(c) || c == '.' || c == '_' || c == '~' || c == '/') {
            url += static_cast<char>(c);
        } else {
            url += '%';
            url += hex[c >> 4];
            url += hex[c & 0xF];
        }
    }
    return url;
}

Result<std::string> cache_avatar_png(const AppHandlePtr& app, const std::string& cache_key, const std::string& png_b64) {
    auto key = sanitize_avatar_key(cache_key);
    if (key.empty()) return std::unexpected("cache_key 가 비어있습니다");

    auto folder = app->known_folders().local_app_data_folder(app->context().config.appId);
    if (!folder) return std::unexpected("cache dir 조회 실패: " + folder.error());
    auto cache_folder = *folder / "avatars";
    std::error_code error;
    std::filesystem::create_directories(cache_folder, error);
    if (error) return std::unexpected("cache dir 생성 실패: " + io_error_text(error));

    auto path = cache_folder / (key + ".png");
    // Whatever stands there, file or not, is the cached picture; a link is
    // looked at itself, never followed.
    if (std::filesystem::exists(std::filesystem::symlink_status(path, error))) return file_url(path);

    // A data URL carries the picture after its first comma.
    std::string_view data = png_b64;
    if (auto comma = data.find(','); comma != std::string_view::npos) data.remove_prefix(comma + 1);
    auto bytes = base64_decode(data);
    if (!bytes) return std::unexpected("base64 decode 실패: " + bytes.error());
    if (auto write_error = write_new_file(path, *bytes)) {
        // Another writer was first: its picture is the cached one.
        if (write_error == std::errc::file_exists) return file_url(path);
        return std::unexpected(file_write_error(write_error));
    }
    return file_url(path);
}

}  // namespace quelm
