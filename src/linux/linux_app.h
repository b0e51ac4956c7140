/*
 * Declares the GTK application object behind the shell's AppHandle calls, and run_app, which
 * builds it from /proc/self/cmdline and runs it. run registers a GtkApplication; a launch that
 * finds a running instance hands its command line over and exits, while the first one runs
 * start_primary to build the web context and the start-up windows. Windows and trays are kept by
 * label and id, and the service accessors need start_primary to have filled m_services.
 */
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "config/app_context.h"
#include "ports/app_handle.h"
#include "ports/desktop_shell.h"
#include "linux/glib_holders.h"
#include "linux/gtk_window.h"
#include "linux/instance_socket.h"
#include "linux/platform_services.h"
#include "base/task_pool.h"

namespace quelm::linux_shell {

// The application handle of the GTK shell: owns the context, the windows,
// the tray icons, the worker pools and the platform adapters.
class LinuxApp : public AppHandle, public std::enable_shared_from_this<LinuxApp> {
public:
    LinuxApp(AppBuilder builder, AppContext context, std::vector<std::string> args);
    ~LinuxApp() override;

    const AppContext& context() const override { return m_context; }
    // Serialises the payload at once, then on the main loop hands it to each window whose page may
    // hear events, and to in-process listeners.
    void broadcast_event(std::string_view name, const nlohmann::json& payload) override;
    void listen_app_event(std::string name, std::function<void(const std::string&)> handler) override;
    // Copies matching handlers under the lock and calls them after releasing it, so a handler can
    // add listeners without deadlocking.
    void emit_app_event(std::string_view name, const std::string& payload_json) override;
    std::shared_ptr<WindowPort> find_window_by_label(std::string_view label) override;
    std::shared_ptr<TrayPort> find_tray_icon(std::string_view id) override;
    Status build_tray_icon(TrayIconOptions options) override;
    // Flushes stdout and stderr, then leaves through _Exit from a posted task, so no destructors
    // or atexit handlers run.
    void request_app_exit(int code) override;
    void post_to_main(std::function<void()> fn) override;
    void spawn_task(std::function<void()> fn) override;
    void spawn_blocking(std::function<void()> fn) override;
    std::vector<std::string> process_args() const override { return m_args; }
    void set_process_app_id(std::string_view app_id) override;
    void register_app_identity(std::string_view display_name, const std::filesystem::path& icon_path) override;
    // m_services is empty until start_primary runs; calling these earlier dereferences null.
    KnownFolders& known_folders() override { return *m_services->known_folders; }
    Notifier& notifier() override { return *m_services->notifier; }
    SoundPlayer& sound() override { return *m_services->sound; }
    FileManager& file_manager() override { return *m_services->file_manager; }
    HttpClient& http() override { return *m_services->http; }
    ClipboardPort& clipboard() override { return *m_services->clipboard; }
    FolderPicker& folder_picker() override { return *m_services->folder_picker; }
    SidecarLauncher& sidecars() override { return *m_services->sidecars; }
    IdleClock& idle_clock() override { return *m_services->idle_clock; }
    LinkOpener& links() { return *m_services->links; }

    // Runs the event loop; returns only on a start-up failure.
    Status run();

    const AppBuilder& builder() const { return m_builder; }
    std::shared_ptr<LinuxWindow> window_for_web_view(WebKitWebView* web_view) const;
    std::vector<std::shared_ptr<LinuxWindow>> windows() const;
    std::filesystem::path executable_path() const { return m_executable; }

private:
    friend struct AppSignals;

    void start_primary();
    void on_remote_command_line(std::vector<std::string> args, std::string cwd, std::string activation_token);
    std::shared_ptr<LinuxWindow> create_window(const WindowSettings& settings);
    void deliver_deep_links(const std::vector<std::string>& args);
    void deliver_pending_cold_start_links();
    void write_desktop_entry_once();

    AppBuilder m_builder;
    AppContext m_context;
    std::vector<std::string> m_args;
    std::filesystem::path m_executable;
    GPtr<GtkApplication> m_gtk_app;
    GPtr<WebKitWebContext> m_web_context;
    std::unique_ptr<PlatformServices> m_services;
    TaskPool m_async_pool;
    TaskPool m_blocking_pool;

    // std::less<> lets lookups take a string_view; a new window with an existing label replaces
    // the old entry.
    std::map<std::string, std::shared_ptr<LinuxWindow>, std::less<>> m_windows;
    std::map<std::string, std::shared_ptr<TrayPort>, std::less<>> m_trays;

    mutable std::mutex m_listeners_mutex;
    std::vector<std::pair<std::string, std::function<void(const std::string&)>>> m_listeners;

    // Only set without a session bus, where it keeps the application id to one running instance.
    std::unique_ptr<InstanceSocket> m_instance_socket;
    std::vector<std::string> m_cold_start_links;
    // The first of the load-finished handler and the fallback timer clears this and writes the
    // entry.
    bool m_desktop_entry_due = false;
    // Left false in a launch that handed over, so run exits with the loop's status instead of
    // reporting failure.
    bool m_started = false;
};

// Builds the GTK application from the shell's builder and runs its loop.
Status run_app(AppBuilder builder, AppContext context);

}  // namespace quelm::linux_shell
