#include "services/clipboard_copy.h"

#include <chrono>
#include <filesystem>
#include <unistd.h>

#include "config/app_context.h"
#include "ports/clipboard_port.h"
#include "base/format_text.h"
#include "ports/http_client.h"
#include "ports/known_folders.h"
#include "services/download_names.h"
#include "services/http_status_text.h"
#include "services/new_file_writer.h"
#include "services/once_answer.h"
#include "base/io_error_text.h"

namespace quelm {
namespace {

namespace fs = std::filesystem;

// The clipboard belongs to the main thread: set it there and answer from
// there, so that no worker waits for the main thread.
void set_clipboard_file(const AppHandlePtr& app, const fs::path& path, std::function<void(Status)> done) {
    OnceAnswer<Status> answer(std::move(done), [] {
        return std::unexpected(std::string("클립보드 열기 실패: the application is shutting down"));
    });
    app->post_to_main([app, path, answer] { answer(app->clipboard().set_file(path)); });
}

Result<fs::path> store_copy(AppHandle& app, const std::string& url, const std::string& filename) {
    auto response = app.http().get(url);
    if (!response) return std::unexpected(response.error());
    if (response->status < 200 || response->status > 299)
        return std::unexpected(format_text("파일 불러오기 실패: HTTP {}", http_status_text(response->status)));
    if (response->body.empty()) return std::unexpected(std::string("파일이 비어 있습니다"));

    auto data_folder = app.known_folders().local_app_data_folder(app.context().config.appId);
    if (!data_folder) return std::unexpected(format_text("cache dir 조회 실패: {}", data_folder.error()));
    auto folder = *data_folder / "clipboard";
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) return std::unexpected(format_text("cache dir 생성 실패: {}", io_error_text(error)));

    auto name = clipboard_temp_file_name(static_cast<std::uint32_t>(::getpid()),
                                         unix_epoch_millis(std::chrono::system_clock::now()),
                                         sanitize_file_name(filename));
    // Two copies of one name in the same millisecond: the second gets a
    // numbered name instead of replacing the first.
    auto written = write_new_file(folder / name, folder, name, response->body);
    if (!written) return std::unexpected(format_text("파일 쓰기 실패: {}", io_error_text(written.error())));
    return *written;
}

}  // namespace

std::string clipboard_temp_file_name(std::uint32_t process_id, std::uint64_t millis, std::string_view cleaned_name) {
    return format_text("{}-{}-{}", process_id, millis, cleaned_name);
}

void copy_file_to_clipboard(const AppHandlePtr& app, const std::string& url, const std::string& filename,
                            std::function<void(Status)> done) {
    auto stored = store_copy(*app, url, filename);
    if (!stored) return done(std::unexpected(stored.error()));
    set_clipboard_file(app, *stored, std::move(done));
}

}  // namespace quelm
