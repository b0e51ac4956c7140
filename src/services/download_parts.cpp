#include "services/download_parts.h"

#include <unistd.h>

#include <system_error>

#include "base/io_error_text.h"
#include "services/download_dir.h"
#include "services/download_names.h"
#include "services/new_file_writer.h"

namespace quelm {
namespace {

// Hidden names left by a client that was killed mid-download are stepped
// over; any failure of the query counts as taken.
bool nothing_at(const std::filesystem::path& path) {
    std::error_code error;
    auto status = std::filesystem::symlink_status(path, error);
    return status.type() == std::filesystem::file_type::not_found;
}

constexpr int MAX_PART_ATTEMPTS = 1000;

}  // namespace

Result<DownloadPart> prepare_download_part(AppHandle& app, std::string_view proposed_name) {
    auto folder = resolve_download_dir(app);
    if (!folder) return std::unexpected(folder.error());
    for (int attempt = 0; attempt < MAX_PART_ATTEMPTS; ++attempt) {
        auto part = hidden_part_path(*folder);
        if (nothing_at(part))
            return DownloadPart{*folder, std::move(part), shorten_file_name(sanitize_file_name(proposed_name))};
    }
    return std::unexpected(io_error_text(std::make_error_code(std::errc::file_exists)));
}

Result<std::filesystem::path> publish_download_part(const DownloadPart& part) {
    auto path = link_under_free_name(part.part, false, part.folder, part.name);
    discard_download_part(part);
    if (!path) return std::unexpected(io_error_text(path.error()));
    return *path;
}

void discard_download_part(const DownloadPart& part) { ::unlink(part.part.c_str()); }

}  // namespace quelm
