#include "services/downloads.h"

#include <filesystem>
#include <optional>

#include "base/format_text.h"
#include "ports/http_client.h"
#include "services/download_dir.h"
#include "services/download_names.h"
#include "services/download_toast.h"
#include "services/http_status_text.h"
#include "services/new_file_writer.h"
#include "base/io_error_text.h"

namespace quelm {
namespace {

namespace fs = std::filesystem;

// Clean the name and pick the path before anything is fetched; the file
// itself is created only once the whole body has arrived.
Result<fs::path> download_into(AppHandle& app, const fs::path& folder, const std::string& url,
                               const std::string& filename) {
    auto cleaned = sanitize_file_name(filename);
    auto path = unique_download_path(folder, cleaned);
    auto response = app.http().get(url);
    if (!response) return std::unexpected(response.error());
    if (response->status < 200 || response->status > 299)
        return std::unexpected(format_text("다운로드 실패: HTTP {}", http_status_text(response->status)));
    auto written = write_new_file(std::move(path), folder, cleaned, response->body);
    if (!written) return std::unexpected(io_error_text(written.error()));
    return *written;
}

}  // namespace

Status download_file(const AppHandlePtr& app, const std::string& url, const std::string& filename) {
    return download_file(app, url, filename, show_download_toast);
}

Status download_files(const AppHandlePtr& app, const std::vector<DownloadFileItem>& files) {
    return download_files(app, files, show_download_toast);
}

Status download_file(const AppHandlePtr& app, const std::string& url, const std::string& filename,
                     const DownloadAnnouncer& announce) {
    auto folder = resolve_download_dir(*app);
    if (!folder) return std::unexpected(folder.error());
    auto saved = download_into(*app, *folder, url, filename);
    if (!saved) return std::unexpected(saved.error());
    // The toast shows the name as the page sent it, not the cleaned one.
    announce(app, *saved, filename);
    return ok();
}

Status download_files(const AppHandlePtr& app, const std::vector<DownloadFileItem>& files,
                      const DownloadAnnouncer& announce) {
    if (files.empty()) return ok();
    auto folder = resolve_download_dir(*app);
    if (!folder) return std::unexpected(folder.error());
    std::optional<fs::path> first_saved;
    for (const auto& item : files) {
        auto saved = download_into(*app, *folder, item.url, item.filename);
        if (!saved) return std::unexpected(saved.error());
        if (!first_saved) first_saved = std::move(*saved);
    }
    announce(app, *first_saved, format_text("{}개 파일", files.size()));
    return ok();
}

}  // namespace quelm
