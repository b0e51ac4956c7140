#include "services/download_toast.h"

#include <system_error>
#include <utility>

#include "config/app_context.h"
#include "ports/file_manager.h"
#include "ports/notifier.h"
#include "ports/sound_player.h"
#include "services/recent_toasts.h"
#include "services/toast_identity.h"
#include "services/toast_xml.h"

namespace quelm {

namespace {

constexpr std::string_view DOWNLOAD_TOAST_TITLE = "다운로드 완료";

}  // namespace

void show_download_toast(const AppHandlePtr& app, const std::filesystem::path& target, const std::string& display_name) {
    // What the click opens is settled now: a file moved or deleted later is
    // still shown as it was saved.
    std::error_code error;
    bool is_folder = std::filesystem::is_directory(target, error);
    auto final_path = std::filesystem::canonical(target, error);
    if (error) final_path = target;

    ToastRecord toast;
    toast.title = std::string(DOWNLOAD_TOAST_TITLE);
    toast.body_lines = {display_name};
    // The toast itself is silent: the sound plays only once it is on screen.
    toast.silent = true;
    toast.on_activated = [app, final_path, is_folder](const std::string& activation_token) {
        if (is_folder)
            app->file_manager().show_folder(final_path, activation_token);
        else
            app->file_manager().show_item_selected(final_path, activation_token);
    };
    ToastRequest request;
    request.app_id = app->context().config.appId;
    request.app_name = std::string(TOAST_DISPLAY_NAME);
    if (!load_toast_xml(request, std::move(toast))) return;
    app->notifier().show(std::move(request), [app](Result<std::unique_ptr<ShownToast>> shown) {
        if (!shown) return;
        app->sound().play_notification_sound();
        recent_toasts().retain(std::move(*shown));
    });
}

}  // namespace quelm
