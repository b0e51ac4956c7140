#include "shell/window_handlers.h"

#include <system_error>
#include <thread>

#include "services/bring_main_forward.h"
#include "shell/fatal_error.h"

namespace quelm {

void handle_window_event(AppHandle&, const WindowEvent& event) {
    if (event.kind != WindowEventKind::CloseRequested) return;
    // Closing never ends the client: the close is cancelled even when the
    // window would not hide, so a failure here changes nothing to report.
    if (event.window) (void)event.window->hide();
    if (event.veto_close) event.veto_close();
}

void handle_tray_click(AppHandle& app, const TrayClickEvent& event) {
    if (event.kind != TrayEventKind::Click || event.button != TrayMouseButton::Left ||
        event.state != TrayButtonState::Up)
        return;
    bring_main_forward(app, event.activation_token);
}

void handle_tray_menu(const AppHandlePtr& app, const std::string& item_id, std::chrono::milliseconds quit_delay) {
    if (item_id == "open") {
        bring_main_forward(*app);
    } else if (item_id == "settings") {
        bring_main_forward(*app);
        app->broadcast_event("tray-clicked", "settings");
    } else if (item_id == "quit") {
        request_quit(app, quit_delay);
    }
}

void request_quit(const AppHandlePtr& app, std::chrono::milliseconds delay) {
    app->broadcast_event("presence-clear-requested", nullptr);
    try {
        std::thread(run_quit_timer, app, delay).detach();
    } catch (const std::system_error& error) {
        fatal_error(std::string("failed to spawn thread: ") + error.what());
    }
}

void run_quit_timer(AppHandlePtr app, std::chrono::milliseconds delay) {
    std::this_thread::sleep_for(delay);
    app->request_app_exit(0);
}

void notify_presence_cleared(AppHandle& app) { app.request_app_exit(0); }

}  // namespace quelm
