#pragma once

#include <chrono>
#include <string>

#include "ports/app_handle.h"
#include "ports/desktop_shell.h"
#include "ports/tray_port.h"

namespace quelm {

inline constexpr std::chrono::seconds QUIT_FALLBACK_DELAY{3};

// Every window of the client hides instead of closing.
void handle_window_event(AppHandle& app, const WindowEvent& event);
// A left-button release on the tray icon brings window "main" forward.
void handle_tray_click(AppHandle& app, const TrayClickEvent& event);
// "open", "settings" and "quit" of the tray menu; other ids do nothing.
void handle_tray_menu(const AppHandlePtr& app, const std::string& item_id,
                      std::chrono::milliseconds quit_delay = QUIT_FALLBACK_DELAY);
// The quit handshake of every way out (the tray's item, the desktop's own
// "Quit"): asks the page to clear its presence, then exits with code 0 after
// the delay unless the page answers first (notify_presence_cleared).
void request_quit(const AppHandlePtr& app, std::chrono::milliseconds delay = QUIT_FALLBACK_DELAY);
// Thread body: waits, then asks the application to exit with code 0.
void run_quit_timer(AppHandlePtr app, std::chrono::milliseconds delay);
// The page has cleared its presence: exit now, with code 0.
void notify_presence_cleared(AppHandle& app);

}  // namespace quelm
