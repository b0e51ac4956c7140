#include "services/transcode_temp_files.h"

#include <stdlib.h>
#include <unistd.h>

#include "base/format_text.h"
#include "base/io_error_text.h"
#include "base/utf8.h"

namespace quelm {
namespace {

bool is_safe_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

}  // namespace

std::string safe_name_part(std::string_view text) {
    // Each invalid byte sequence counts as one character, as U+FFFD would.
    std::string safe;
    while (!text.empty()) {
        auto character = decode_utf8_char_lossy(text);
        safe += character.length == 1 && is_safe_char(text[0]) ? text[0] : '_';
        text.remove_prefix(character.length);
    }
    return safe;
}

std::string transcode_input_name(std::string_view job_id, std::string_view src_ext) {
    return format_text("quel-src-{}.{}", safe_name_part(job_id), safe_name_part(src_ext));
}

std::string transcode_output_name(std::string_view job_id) {
    return format_text("quel-out-{}.mp4", safe_name_part(job_id));
}

Result<std::filesystem::path> create_private_temp_folder() {
    std::error_code error;
    auto temp = std::filesystem::temp_directory_path(error);
    if (error) return std::unexpected(io_error_text(error));
    std::string name = (temp / "quelm-transcode-XXXXXX").string();
    if (::mkdtemp(name.data()) == nullptr) return std::unexpected(io_error_text(last_system_error()));
    return std::filesystem::path(name);
}

void delete_file(const std::filesystem::path& path) { ::unlink(path.c_str()); }

void delete_empty_folder(const std::filesystem::path& path) { ::rmdir(path.c_str()); }

}  // namespace quelm
