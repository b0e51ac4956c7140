#include "services/download_dir.h"

#include <atomic>
#include <exception>

#include "config/app_context.h"
#include "base/format_text.h"
#include "ports/known_folders.h"
#include "base/io_error_text.h"
#include "base/read_file.h"
#include "base/write_file.h"
#include "base/unicode_text.h"
#include "services/once_answer.h"

namespace quelm {
namespace {

namespace fs = std::filesystem;

// Every failure on this road just means there is no saved folder.
std::optional<fs::path> saved_download_dir(AppHandle& app) {
    auto setting = download_dir_setting_path(app);
    if (!setting) return std::nullopt;
    auto text = read_whole_file(*setting);
    if (!text || !is_valid_utf8(*text)) return std::nullopt;
    auto trimmed = trim_unicode_white_space(*text);
    if (trimmed.empty()) return std::nullopt;
    fs::path folder(trimmed);
    std::error_code error;
    if (!fs::is_directory(folder, error)) return std::nullopt;
    return folder;
}

Result<fs::path> default_download_dir(AppHandle& app) {
    auto& folders = app.known_folders();
    if (auto downloads = folders.downloads_known_folder()) return *downloads;
    if (auto profile = folders.read_environment_variable("USERPROFILE")) return fs::path(*profile) / "Downloads";
    if (auto profile = folders.profile_known_folder()) return *profile / "Downloads";
    return std::unexpected(format_text("기본 다운로드 폴더 조회 실패: {}", UNKNOWN_PATH_TEXT));
}

std::error_code create_folder_tree(const fs::path& folder) {
    std::error_code error;
    fs::create_directories(folder, error);
    return error;
}

// The texts of a picker task that did not give its result: cancelled (its
// work dropped before it answered) or ended by an exception.
std::string quote_message(std::string_view message) {
    std::string out = "\"";
    for (char c : message) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + '"';
}

std::string task_failure_text(std::uint64_t task_id, const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return format_text("task {} panicked with message {}", task_id, quote_message(error.what()));
    } catch (...) {
        return format_text("task {} panicked", task_id);
    }
}

// What follows the picker's answer: file work, so it runs on a worker.
ChosenDownloadDir save_picked_folder(AppHandle& app, const std::optional<PickedFolder>& picked) {
    if (!picked) return std::optional<std::string>{};
    if (!picked->path) return std::unexpected(std::string("경로 변환 실패"));
    const fs::path& folder = *picked->path;
    if (auto error = create_folder_tree(folder))
        return std::unexpected(format_text("다운로드 폴더 생성 실패: {}", io_error_text(error)));
    if (auto saved = save_download_dir(app, folder); !saved) return std::unexpected(saved.error());
    return std::optional<std::string>(path_to_text(folder));
}

}  // namespace

Result<fs::path> download_dir_setting_path(AppHandle& app) {
    auto folder = app.known_folders().roaming_app_config_folder(app.context().config.appId);
    if (!folder) return std::unexpected(format_text("설정 폴더 조회 실패: {}", folder.error()));
    return *folder / DOWNLOAD_DIR_SETTING_FILE;
}

Result<fs::path> resolve_download_dir(AppHandle& app) {
    auto saved = saved_download_dir(app);
    // The default is looked up even when a saved folder applies, and its
    // failure fails the call all the same.
    auto fallback = default_download_dir(app);
    if (!fallback) return std::unexpected(fallback.error());
    fs::path folder = saved ? *saved : *fallback;
    if (auto error = create_folder_tree(folder))
        return std::unexpected(format_text("다운로드 폴더 생성 실패: {}", io_error_text(error)));
    return folder;
}

Status save_download_dir(AppHandle& app, const fs::path& folder) {
    auto setting = download_dir_setting_path(app);
    if (!setting) return std::unexpected(setting.error());
    if (auto error = create_folder_tree(setting->parent_path()))
        return std::unexpected(format_text("설정 폴더 생성 실패: {}", io_error_text(error)));
    if (auto error = replace_file(*setting, path_to_text(folder)))
        return std::unexpected(format_text("다운로드 폴더 설정 저장 실패: {}", io_error_text(error)));
    return ok();
}

Result<std::string> get_download_dir(AppHandle& app) {
    auto folder = resolve_download_dir(app);
    if (!folder) return std::unexpected(folder.error());
    return path_to_text(*folder);
}

Result<std::string> reset_download_dir(AppHandle& app) {
    if (auto setting = download_dir_setting_path(app)) {
        ::unlink(setting->c_str());  // a missing or undeletable file is no error
    }
    return get_download_dir(app);
}

void choose_download_dir(const AppHandlePtr& app, std::function<void(ChosenDownloadDir)> done) {
    static std::atomic<std::uint64_t> next_task_id{1};
    auto task_id = next_task_id.fetch_add(1);
    OnceAnswer<ChosenDownloadDir> answer(std::move(done), [task_id] {
        return std::unexpected(format_text("task {} was cancelled", task_id));
    });
    auto fail = [answer, task_id] { answer(std::unexpected(task_failure_text(task_id, std::current_exception()))); };
    // Nothing waits for the picker: the main thread shows it and goes on
    // serving the windows, and its answer starts the rest as a new task.
    try {
        app->post_to_main([app, answer, fail] {
            try {
                app->folder_picker().open([app, answer](std::optional<PickedFolder> picked) {
                    app->spawn_task([app, answer, picked = std::move(picked)] {
                        answer(save_picked_folder(*app, picked));
                    });
                });
            } catch (...) {
                fail();
            }
        });
    } catch (...) {
        fail();
    }
}

}  // namespace quelm
