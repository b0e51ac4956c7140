/*
 * Runs the Linux client. It answers informational command lines and exits, then sets up the
 * GtkApplication and single-instance handling, through the session bus or, without one,
 * InstanceSocket. On the first local command line it builds services, the web context and the
 * startup windows, and runs the setup hook. Later launches arrive through on_remote_command_line,
 * and the first launch's deep links wait for a page load. Events reach pages through
 * broadcast_event on the main loop and reach in-process listeners through emit_app_event under a
 * mutex.
 */
#include "linux/app/linux_app.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "base/format_text.h"
#include "linux/app/app_actions.h"
#include "linux/app/launch_tokens.h"
#include "linux/app/primary_instance.h"
#include "linux/app/window_factory.h"
#include "linux/bridge/app_scheme.h"
#include "linux/bridge/page_bridge.h"
#include "linux/desktop/gtk_folder_picker.h"
#include "linux/tray/detached_tray.h"
#include "linux/tray/sni_tray.h"
#include "linux/web_view/late_screen_readers.h"
#include "linux/web_view/screen_reader_names.h"
#include "linux/web_view/service_error_recovery.h"
#include "linux/web_view/shortcut_capture.h"
#include "linux/web_view/web_context.h"
#include "shell/command_line.h"
#include "shell/deep_links.h"
#include "shell/event_delivery.h"
#include "shell/fatal_error.h"

namespace quelm::linux_shell {
namespace {

// Event name under which deep-link URLs are emitted to app listeners as a JSON array.
constexpr char DEEP_LINK_NEW_URL[] = "deep-link://new-url";

using PostedWork = std::function<void()>;

// Falls back to the bare name "quelm" when the /proc/self/exe link cannot be read.
std::filesystem::path running_executable() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path("quelm") : path;
}

// GDK's display argument wins over DISPLAY; with neither, the text ends after the colon.
std::string cannot_open_display_text() {
    const char* display = gdk_get_display_arg_name();
    if (!display) display = g_getenv("DISPLAY");
    return format_text("cannot open display: {}", display ? display : "");
}

}  // namespace

LinuxApp::LinuxApp(AppBuilder builder, AppContext context, std::vector<std::string> args, PageCallComposer compose)
    : m_builder(std::move(builder)), m_context(std::move(context)), m_args(std::move(args)),
      m_compose_page_calls(std::move(compose)), m_executable(running_executable()), m_async_pool("quelm-task"),
      m_blocking_pool("quelm-blocking", 64) {}

LinuxApp::~LinuxApp() = default;

Status LinuxApp::run() {
    // Answered before the display, the session bus or a running client is
    // looked at: these must work from any terminal and reach nothing.
    if (auto answer = answer_command_line(m_args, m_context.config.appVersion)) {
        std::fwrite(answer->out.data(), 1, answer->out.size(), stdout);
        std::fwrite(answer->err.data(), 1, answer->err.size(), stderr);
        // Flushed by hand because _Exit below skips the stdio cleanup that exit would run.
        std::fflush(stdout);
        std::fflush(stderr);
        std::_Exit(answer->exit_code);
    }
    const std::string& app_id = m_context.config.appId;
    // The program name is the application id; set_process_app_id relies on it being set before any
    // window exists.
    g_set_prgname(app_id.c_str());
    g_set_application_name(m_context.config.appName.c_str());

    // Read before GDK takes them out of the environment.
    LaunchTokens launch_tokens = tokens_of_this_launch();
    // The environment carries a second launch's activation token over.
    auto flags = GApplicationFlags(G_APPLICATION_HANDLES_COMMAND_LINE | G_APPLICATION_SEND_ENVIRONMENT);
    if (!gtk_init_check(nullptr, nullptr)) {
        // GTK would end the process with its own code at start-up. Without a
        // display a running client can still take this command line over.
        if (!primary_instance_running(app_id)) return std::unexpected(cannot_open_display_text());
        // IS_LAUNCHER makes this process only forward its command line and never become the
        // primary instance itself.
        flags = GApplicationFlags(flags | G_APPLICATION_IS_LAUNCHER);
    }
    // GDK's initialisation sets the class to the capitalised program name
    // ("Com.quelm.app"); docks match windows to the desktop entry by it.
    gdk_set_program_class(app_id.c_str());
    name_application_for_screen_readers();

    // SEND_ENVIRONMENT in these flags lets tokens_of_command_line read a second launch's tokens on
    // the primary side.
    m_gtk_app = adopt(gtk_application_new(app_id.c_str(), flags));
    use_portal_file_chooser_when_offered(m_gtk_app.get());
    // The primary's own command line and forwarded ones both arrive here, and on_command_line
    // tells them apart.
    g_signal_connect(m_gtk_app.get(), "command-line", G_CALLBACK(on_command_line), this);

    GErrorPtr error;
    // Registration decides whether this process is primary or remote, so the remote and bus checks
    // below come after it.
    if (!g_application_register(G_APPLICATION(m_gtk_app.get()), nullptr, out_param(error)))
        return std::unexpected(error ? error_message(error) : std::string("registration failed"));
    // This launch ends after the handover: its tokens go along with its
    // command line.
    if (g_application_get_is_remote(G_APPLICATION(m_gtk_app.get()))) restore_launch_tokens(launch_tokens);
    if (GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(m_gtk_app.get())))
        outlive_session_bus(bus);
    // Without a session bus, InstanceSocket decides: an error ends the launch with status 1, and a
    // completed handover (nullptr) ends it with status 0.
    if (!g_application_get_dbus_connection(G_APPLICATION(m_gtk_app.get()))) {
        // No session bus, so the application id is not unique by itself.
        auto claimed = InstanceSocket::claim_or_hand_over(
            app_id, m_args, token_for_display(launch_tokens),
            [this](std::vector<std::string> args, std::string cwd, std::string activation_token) {
                on_remote_command_line(std::move(args), std::move(cwd), std::move(activation_token));
            });
        if (!claimed) {
            std::fprintf(stderr, "%s\n", claimed.error().c_str());
            std::_Exit(1);
        }
        m_instance_socket = std::move(*claimed);
        if (!m_instance_socket) std::_Exit(0);
    }

    // The argv pointers point into m_args, which stays alive for the whole run.
    std::vector<char*> argv;
    for (auto& arg : m_args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    int status = g_application_run(G_APPLICATION(m_gtk_app.get()), static_cast<int>(m_args.size()), argv.data());
    if (!m_started) {
        // A second launch: the running client has its command line now.
        std::fflush(stdout);
        std::_Exit(status);
    }
    // For the primary instance, any return from the loop is reported as an error carrying its
    // status.
    return std::unexpected(format_text("the event loop ended with status {}", status));
}

int LinuxApp::on_command_line(GApplication*, GApplicationCommandLine* command_line, gpointer data) {
    auto* app = static_cast<LinuxApp*>(data);
    // A local command line means this process starts as primary; start_primary ignores repeats
    // through m_started.
    if (!g_application_command_line_get_is_remote(command_line)) {
        app->start_primary();
        return 0;
    }
    int argc = 0;
    // GStrvPtr frees the argument vector; each string is copied into args first.
    GStrvPtr argv(g_application_command_line_get_arguments(command_line, &argc));
    std::vector<std::string> args(argv.get(), argv.get() + argc);
    const gchar* cwd = g_application_command_line_get_cwd(command_line);
    // A missing cwd becomes an empty string, and the token passed on is the forwarded one that
    // suits this display.
    app->on_remote_command_line(std::move(args), cwd ? cwd : "",
                                token_for_display(tokens_of_command_line(command_line)));
    return 0;
}

void LinuxApp::start_primary() {
    // The hold keeps g_application_run from returning while no window is open.
    if (m_started) return;
    m_started = true;
    g_application_hold(G_APPLICATION(m_gtk_app.get()));

    m_services = make_platform_services();
    // Page call routes are composed once from this app and kept const.
    m_page_calls = std::make_unique<const PageCallRoutes>(m_compose_page_calls(*this));
    install_shortcut_capture(gdk_display_get_default());
    m_web_context = make_web_context(m_context, m_executable);

    // Windows are keyed by label, so two startup windows with the same label leave only the last
    // one in m_windows.
    for (const auto& settings : m_context.config.startupWindows)
        m_windows[settings.label] = make_app_window(*this, settings);
    // The callback holds the app weakly and yields no web views once the app is gone.
    restart_web_processes_for_late_screen_readers([self = weak_from_this()] {
        std::vector<WebKitWebView*> web_views;
        if (auto app = self.lock())
            for (auto& window : app->windows()) web_views.push_back(window->web_view());
        return web_views;
    });

    // The first launch's deep links are stored, not sent: page_load_finished delivers them once a
    // page is up.
    m_cold_start_links = deep_link_arguments(m_args);
    m_desktop_entry = std::make_shared<DesktopEntryCheck>(m_context.config.appId, m_executable);
    // start arms the fallback delay; page_load_finished may trigger the check sooner.
    m_desktop_entry->start();

    const auto& setup = m_builder.setup_hook();
    if (setup) {
        // The hook receives a shared pointer, so the app must already be owned by a shared_ptr, as
        // run_app ensures.
        Status done = setup(shared_from_this());
        if (!done)
            fatal_error(format_text("Failed to setup app: error encountered during setup hook: {}", done.error()));
    }
    // The desktop's own "Quit" for the app, which needs no tray host.
    install_app_actions(m_gtk_app.get(), weak_from_this());
}

bool LinuxApp::close_vetoed(GtkWidget* widget) {
    std::shared_ptr<LinuxWindow> window;
    // A widget that matches no window leaves window null, and the hook still runs with an empty
    // window.
    for (auto& candidate : windows())
        if (GTK_WIDGET(candidate->gtk_window()) == widget) window = candidate;
    bool vetoed = false;
    const auto& hook = m_builder.window_event_hook();
    if (hook) {
        // veto_close captures vetoed by reference, so it only takes effect while the hook call
        // below runs.
        WindowEvent event{.kind = WindowEventKind::CloseRequested,
                          .window = window,
                          .veto_close = [&vetoed] { vetoed = true; }};
        hook(*this, event);
    }
    return vetoed;
}

void LinuxApp::page_load_finished(WebKitWebView* web_view) {
    const char* uri = webkit_web_view_get_uri(web_view);
    // App-internal pages and views with no URI yet do not count as the end of start-up.
    if (!uri || is_app_page_url(uri)) return;
    // The service page or the page saying it is out of reach: start-up is over either way.
    if (m_desktop_entry) m_desktop_entry->page_loaded();
    // Cold-start links wait while a service error page shows and go out at the next load that
    // shows none.
    if (!shows_service_error_page(web_view)) deliver_pending_cold_start_links();
}

void LinuxApp::on_remote_command_line(std::vector<std::string> args, std::string cwd, std::string activation_token) {
    // The launch's token belongs to whichever window the handlers bring
    // forward now, and to nothing later.
    for (auto& [label, window] : m_windows) window->offer_activation_token(activation_token);
    for (const auto& plugin : m_builder.plugins())
        if (plugin.on_second_instance) plugin.on_second_instance(*this, args, cwd);
    for (auto& [label, window] : m_windows) window->offer_activation_token({});
    // A second launch's deep links go out at once, unlike the first launch's, which wait for a
    // page load.
    deliver_deep_links(deep_link_arguments(args));
}

void LinuxApp::deliver_deep_links(const std::vector<std::string>& links) {
    if (links.empty()) return;
    // Links go out as one JSON array, and invalid UTF-8 is replaced instead of throwing.
    emit_app_event(DEEP_LINK_NEW_URL, nlohmann::json(links).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void LinuxApp::deliver_pending_cold_start_links() {
    if (m_cold_start_links.empty()) return;
    // The member is cleared after the move because a moved-from vector is only valid, not
    // guaranteed empty; this way the links are delivered once.
    auto links = std::move(m_cold_start_links);
    m_cold_start_links.clear();
    deliver_deep_links(links);
}

void LinuxApp::broadcast_event(std::string_view name, const nlohmann::json& payload) {
    // The payload is serialised on the calling thread, so only a string crosses to the main loop,
    // where pages and listeners are reached.
    std::string payload_json = payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // A weak self means an event that runs after the app is gone is dropped.
    post_to_main([self = weak_from_this(), name = std::string(name), payload_json]() {
        auto app = self.lock();
        if (!app) return;
        const AccessAuthority& authority = app->context().accessAuthority;
        for (auto& window : app->windows()) {
            CallingPage page = page_at(webkit_web_view_get_uri(window->web_view()));
            // A window's page gets the event only when the access authority lets that window's
            // current page hear events.
            if (page_hears_events(authority, window->label(), page))
                deliver_event_to_page(window->web_view(), page.url, name, payload_json);
        }
        // In-process listeners get every broadcast event, whichever pages heard it.
        app->emit_app_event(name, payload_json);
    });
}

void LinuxApp::listen_app_event(std::string name, std::function<void(const std::string&)> handler) {
    std::lock_guard lock(m_listeners_mutex);
    m_listeners.emplace_back(std::move(name), std::move(handler));
}

void LinuxApp::emit_app_event(std::string_view name, const std::string& payload_json) {
    // Matching handlers are copied out under the lock and run after it is released, so a handler
    // can call listen_app_event without deadlocking.
    std::vector<std::function<void(const std::string&)>> matching;
    {
        std::lock_guard lock(m_listeners_mutex);
        for (auto& [listened, handler] : m_listeners)
            if (listened == name) matching.push_back(handler);
    }
    for (auto& handler : matching) handler(payload_json);
}

std::shared_ptr<WindowPort> LinuxApp::find_window_by_label(std::string_view label) {
    auto it = m_windows.find(label);
    // The lookup takes the string_view directly without building a string; an unknown label gives
    // nullptr.
    return it == m_windows.end() ? nullptr : it->second;
}

std::shared_ptr<LinuxWindow> LinuxApp::window_for_web_view(WebKitWebView* web_view) const {
    for (auto& [label, window] : m_windows)
        if (window->web_view() == web_view) return window;
    return nullptr;
}

// Returns a copy of the window list, so callers may iterate it while m_windows changes.
std::vector<std::shared_ptr<LinuxWindow>> LinuxApp::windows() const {
    std::vector<std::shared_ptr<LinuxWindow>> all;
    for (auto& [label, window] : m_windows) all.push_back(window);
    return all;
}

std::shared_ptr<TrayPort> LinuxApp::find_tray_icon(std::string_view id) {
    auto it = m_trays.find(id);
    return it == m_trays.end() ? nullptr : it->second;
}

Status LinuxApp::build_tray_icon(TrayIconOptions options) {
    std::string id = options.id;
    // Without a session bus no tray host can be reached, so a DetachedTray is registered under the
    // id and success is returned.
    if (!g_application_get_dbus_connection(G_APPLICATION(m_gtk_app.get()))) {
        std::fprintf(stderr, "[tray] no session bus: the tray icon cannot be shown\n");
        m_trays[id] = std::make_shared<DetachedTray>(id);
        return {};
    }
    auto tray = build_sni_tray(std::move(options));
    if (!tray) return std::unexpected(tray.error());
    // An existing tray with the same id is replaced.
    m_trays[id] = *tray;
    return {};
}

void LinuxApp::request_app_exit(int code) {
    // The exit is deferred to the main loop, where _Exit ends the process without destructors
    // after stdio is flushed by hand.
    post_to_main([code] {
        std::fflush(stdout);
        std::fflush(stderr);
        std::_Exit(code);
    });
}

void LinuxApp::post_to_main(std::function<void()> fn) {
    // The closure lives in CallbackData and is freed by its destroy notify when the source is
    // removed.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            // Returning G_SOURCE_REMOVE makes each posted function run exactly once.
            CallbackData<PostedWork>::of(data)();
            return G_SOURCE_REMOVE;
        },
        CallbackData<PostedWork>::make(std::move(fn)).release(), CallbackData<PostedWork>::destroy);
}

// Short tasks and blocking work go to separate pools, so blocking calls do not occupy the task
// pool.
void LinuxApp::spawn_task(std::function<void()> fn) { m_async_pool.spawn(std::move(fn)); }
void LinuxApp::spawn_blocking(std::function<void()> fn) { m_blocking_pool.spawn(std::move(fn)); }

void LinuxApp::set_process_app_id(std::string_view) {
    // The program name, set before the first window, is the identity the
    // desktop groups windows under (WM_CLASS); nothing is left to do here.
}

void LinuxApp::register_app_identity(std::string_view, const std::filesystem::path&) {
    // The desktop entry checked at start carries the name and an icon this
    // desktop can load; the ICO the portable side writes is not one of them.
}

Status run_app(AppBuilder builder, AppContext context, std::vector<std::string> args, PageCallComposer compose) {
    // Created through make_shared because start_primary and the posted callbacks rely on
    // shared_from_this and weak_from_this.
    auto app = std::make_shared<LinuxApp>(std::move(builder), std::move(context), std::move(args), std::move(compose));
    return app->run();
}

}  // namespace quelm::linux_shell
