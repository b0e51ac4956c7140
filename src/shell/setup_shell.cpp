#include "shell/setup_shell.h"

#include <cstdio>
#include <system_error>
#include <thread>

#include "config/app_context.h"
#include "base/format_text.h"
#include "services/toast_identity.h"
#include "shell/activity_reporter.h"
#include "services/bring_main_forward.h"
#include "shell/deep_links.h"
#include "shell/fatal_error.h"
#include "base/png_rgba.h"
#include "shell/shortcut_hook.h"
#include "shell/tray_images.h"
#include "shell/window_handlers.h"

namespace quelm {
namespace {

void write_stderr_line(const std::string& text) {
    std::string line = text + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
}

bool has_autostart_flag(const std::vector<std::string>& args) {
    for (const auto& arg : args)
        if (arg == AUTOSTART_FLAG) return true;
    return false;
}

}  // namespace

std::vector<TrayMenuItem> build_tray_menu(const std::string& version_text) {
    return {
        {.id = "version", .text = format_text("quelm {}", version_text), .enabled = false, .separator = false},
        {.id = "", .text = "", .enabled = false, .separator = true},
        {.id = "open", .text = "열기", .enabled = true, .separator = false},
        {.id = "settings", .text = "설정", .enabled = true, .separator = false},
        {.id = "quit", .text = "종료하기", .enabled = true, .separator = false},
    };
}

Status setup_shell(const AppHandlePtr& app) {
    const AppContext& context = app->context();

    app->set_process_app_id(context.config.appId);

    if (Status identity = register_toast_identity(*app); !identity)
        write_stderr_line(format_text("[setup] toast 아이콘 레지스트리 등록 실패: {}", identity.error()));

    start_shortcut_hook(app);

    if (Status started = start_activity_reporter(app); !started) fatal_error(started.error());

    // A hidden start is best effort: a window that stays in view is no
    // reason to stop starting up.
    if (has_autostart_flag(app->process_args()))
        if (auto main = app->find_window_by_label(MAIN_WINDOW_LABEL)) (void)main->hide();

    auto menu = build_tray_menu(context.packageIdentity.version.to_string());

    RgbaImage icon = expect_tray_png(decode_png_rgba(tray_default_png()));

    std::weak_ptr<AppHandle> weak = app;
    TrayIconOptions tray{
        .id = std::string(MAIN_TRAY_ID),
        .tooltip = "quelm",
        .icon = std::move(icon),
        .menu = std::move(menu),
        .on_menu =
            [weak](const std::string& id) {
                if (auto strong = weak.lock()) handle_tray_menu(strong, id);
            },
        .on_click =
            [weak](const TrayClickEvent& event) {
                if (auto strong = weak.lock()) handle_tray_click(*strong, event);
            },
    };
    if (Status built = app->build_tray_icon(std::move(tray)); !built) return built;

    app->listen_app_event(DEEP_LINK_NEW_URL_EVENT, [weak](const std::string& payload) {
        if (auto strong = weak.lock()) handle_deep_links(*strong, payload);
    });
    return {};
}

}  // namespace quelm
