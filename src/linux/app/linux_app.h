#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/task_pool.h"
#include "config/app_context.h"
#include "linux/app/desktop_entry_check.h"
#include "linux/app/instance_socket.h"
#include "linux/app/platform_services.h"
#include "linux/bridge/page_bridge_host.h"
#include "linux/glib_holders.h"
#include "linux/web_view/gtk_window.h"
#include "ports/app_handle.h"
#include "ports/desktop_shell.h"
#include "shell/page_calls.h"

namespace quelm::linux_shell {

class LinuxApp;

// Where the page calls of the app's windows go, made once the platform
// services stand.
using PageCallComposer = std::function<PageCallRoutes(LinuxApp& app)>;

// The application handle of the GTK shell: owns the context, the windows,
// the tray icons, the worker pools and the platform adapters, and is the one
// instance of the client in the session.
class LinuxApp : public AppHandle, public PageBridgeHost, public std::enable_shared_from_this<LinuxApp> {
public:
    LinuxApp(AppBuilder builder, AppContext context, std::vector<std::string> args, PageCallComposer compose);
    ~LinuxApp() override;

    const AppContext& context() const override { return m_context; }
    void broadcast_event(std::string_view name, const nlohmann::json& payload) override;
    void listen_app_event(std::string name, std::function<void(const std::string&)> handler) override;
    void emit_app_event(std::string_view name, const std::string& payload_json) override;
    std::shared_ptr<WindowPort> find_window_by_label(std::string_view label) override;
    std::shared_ptr<TrayPort> find_tray_icon(std::string_view id) override;
    Status build_tray_icon(TrayIconOptions options) override;
    void request_app_exit(int code) override;
    void post_to_main(std::function<void()> fn) override;
    void spawn_task(std::function<void()> fn) override;
    void spawn_blocking(std::function<void()> fn) override;
    std::vector<std::string> process_args() const override { return m_args; }
    void set_process_app_id(std::string_view app_id) override;
    void register_app_identity(std::string_view display_name, const std::filesystem::path& icon_path) override;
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
    AppHandlePtr app_handle() override { return shared_from_this(); }
    const PageCallRoutes& page_call_routes() const override { return *m_page_calls; }
    std::shared_ptr<WindowPort> window_of(WebKitWebView* web_view) const override {
        return window_for_web_view(web_view);
    }
    GtkApplication* gtk_application() const { return m_gtk_app.get(); }
    WebKitWebContext* web_context() const { return m_web_context.get(); }
    std::shared_ptr<LinuxWindow> window_for_web_view(WebKitWebView* web_view) const;
    std::vector<std::shared_ptr<LinuxWindow>> windows() const;
    std::filesystem::path executable_path() const { return m_executable; }

    // A window's close button: true when the window-event handler kept the
    // window open.
    bool close_vetoed(GtkWidget* window);
    // A window's page has loaded.
    void page_load_finished(WebKitWebView* web_view);

private:
    static int on_command_line(GApplication*, GApplicationCommandLine* command_line, gpointer data);

    void start_primary();
    void on_remote_command_line(std::vector<std::string> args, std::string cwd, std::string activation_token);
    void deliver_deep_links(const std::vector<std::string>& args);
    void deliver_pending_cold_start_links();

    AppBuilder m_builder;
    AppContext m_context;
    std::vector<std::string> m_args;
    PageCallComposer m_compose_page_calls;
    std::filesystem::path m_executable;
    GPtr<GtkApplication> m_gtk_app;
    GPtr<WebKitWebContext> m_web_context;
    std::unique_ptr<PlatformServices> m_services;
    std::unique_ptr<const PageCallRoutes> m_page_calls;
    TaskPool m_async_pool;
    TaskPool m_blocking_pool;

    std::map<std::string, std::shared_ptr<LinuxWindow>, std::less<>> m_windows;
    std::map<std::string, std::shared_ptr<TrayPort>, std::less<>> m_trays;

    mutable std::mutex m_listeners_mutex;
    std::vector<std::pair<std::string, std::function<void(const std::string&)>>> m_listeners;

    std::unique_ptr<InstanceSocket> m_instance_socket;
    std::shared_ptr<DesktopEntryCheck> m_desktop_entry;
    std::vector<std::string> m_cold_start_links;
    bool m_started = false;
};

// Builds the GTK application from the shell's builder and runs its loop.
// args: the process's command line, as main received it.
Status run_app(AppBuilder builder, AppContext context, std::vector<std::string> args, PageCallComposer compose);

}  // namespace quelm::linux_shell
