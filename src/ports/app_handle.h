#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/status.h"
#include "ports/platform_ports.h"
#include "ports/tray_port.h"
#include "ports/window_port.h"

namespace quelm {

struct AppContext;

// The running application as the portable code sees it. Copies are shared
// pointers to one application (clone_app_handle is a copy of the pointer).
class AppHandle {
public:
    virtual ~AppHandle() = default;

    virtual const AppContext& context() const = 0;

    // To every web view and every app-side listener. Any thread; failures
    // are dropped (best effort).
    virtual void broadcast_event(std::string_view name, const nlohmann::json& payload) = 0;
    // App-side listeners (no web view), such as "deep-link://new-url".
    virtual void listen_app_event(std::string name, std::function<void(const std::string& payload_json)> handler) = 0;
    virtual void emit_app_event(std::string_view name, const std::string& payload_json) = 0;

    // Main thread only.
    virtual std::shared_ptr<WindowPort> find_window_by_label(std::string_view label) = 0;
    virtual std::shared_ptr<TrayPort> find_tray_icon(std::string_view id) = 0;
    virtual Status build_tray_icon(TrayIconOptions options) = 0;

    // Any thread. Posts the exit to the event loop and returns.
    virtual void request_app_exit(int code) = 0;
    // Any thread: runs fn on the event-loop thread, in posting order.
    virtual void post_to_main(std::function<void()> fn) = 0;
    // The asynchronous commands' workers; any number may run at once.
    virtual void spawn_task(std::function<void()> fn) = 0;
    // A separate pool for work that blocks on the user or the system.
    virtual void spawn_blocking(std::function<void()> fn) = 0;

    virtual std::vector<std::string> process_args() const = 0;

    // The identity the desktop groups the process's windows and
    // notifications under.
    virtual void set_process_app_id(std::string_view app_id) = 0;

    // Registers the name and icon under which this desktop shows the
    // client's notifications (its desktop entry). Best effort: failures are
    // ignored, as nothing depends on them beyond the notifications' looks.
    virtual void register_app_identity(std::string_view display_name, const std::filesystem::path& icon_path) = 0;

    virtual KnownFolders& known_folders() = 0;
    virtual Notifier& notifier() = 0;
    virtual SoundPlayer& sound() = 0;
    virtual FileManager& file_manager() = 0;
    virtual HttpClient& http() = 0;
    virtual ClipboardPort& clipboard() = 0;
    virtual FolderPicker& folder_picker() = 0;
    virtual SidecarLauncher& sidecars() = 0;
    virtual IdleClock& idle_clock() = 0;
};

using AppHandlePtr = std::shared_ptr<AppHandle>;

}  // namespace quelm
