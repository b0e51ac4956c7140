#include "linux/linux_app.h"

#include <gdk/gdkwayland.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "config/window_settings.h"
#include "base/format_text.h"
#include "linux/app_scheme.h"
#include "embedded/app_icon_png.h"
#include "linux/desktop_entries.h"
#include "linux/glib_holders.h"
#include "linux/gtk_folder_picker.h"
#include "linux/page_bridge.h"
#include "linux/service_error_recovery.h"
#include "linux/shortcut_capture.h"
#include "linux/sni_tray.h"
#include "linux/start_page_paint.h"
#include "linux/taskbar_gtk.h"
#include "linux/web_view_navigation.h"
#include "services/toast_identity.h"
#include "shell/deep_links.h"
#include "shell/event_delivery.h"
#include "shell/fatal_error.h"

namespace quelm::linux_shell {
namespace {

constexpr char DEEP_LINK_NEW_URL[] = "deep-link://new-url";
// When the service page has not loaded by then, the desktop entry is written
// anyway.
constexpr guint DESKTOP_ENTRY_FALLBACK_S = 20;

// The service's host name, without the port the build setting may carry.
std::string service_host() {
    std::string_view domain = QUELM_SERVICE_DOMAIN;
    return std::string(domain.substr(0, domain.find(':')));
}

std::filesystem::path running_executable() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path("quelm") : path;
}

void run_posted(gpointer data) { (*static_cast<std::function<void()>*>(data))(); }

gboolean run_posted_once(gpointer data) {
    run_posted(data);
    return G_SOURCE_REMOVE;
}

void delete_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

std::string cannot_open_display_text() {
    const char* display = gdk_get_display_arg_name();
    if (!display) display = g_getenv("DISPLAY");
    return format_text("cannot open display: {}", display ? display : "");
}

// Whether the client already runs in this session, so that a launch that
// cannot show anything can still hand its command line over.
bool primary_instance_running(const std::string& app_id) {
    GErrorPtr error;
    auto bus = adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, out_param(error)));
    if (!bus) return false;
    auto reply = adopt_variant(g_dbus_connection_call_sync(
        bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", app_id.c_str()), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr));
    if (!reply) return false;
    gboolean owned = FALSE;
    g_variant_get(reply.get(), "(b)", &owned);
    return owned;
}

// What a launcher hands a started program for the user's action behind the
// launch: a Wayland activation token, or an X11 startup id (whose "_TIME"
// part carries the time of the click).
constexpr const char* WAYLAND_TOKEN_VARIABLE = "XDG_ACTIVATION_TOKEN";
constexpr const char* X11_TOKEN_VARIABLE = "DESKTOP_STARTUP_ID";

struct LaunchTokens {
    std::string wayland;
    std::string x11;
};

LaunchTokens tokens_of_this_launch() {
    auto read = [](const char* name) {
        const char* value = g_getenv(name);
        return std::string(value ? value : "");
    };
    return {read(WAYLAND_TOKEN_VARIABLE), read(X11_TOKEN_VARIABLE)};
}

// The token the running client's display understands, else the other one.
std::string token_for_display(const LaunchTokens& tokens) {
    GdkDisplay* display = gdk_display_get_default();
    bool wayland = display ? GDK_IS_WAYLAND_DISPLAY(display) : g_getenv("WAYLAND_DISPLAY") != nullptr;
    const std::string& preferred = wayland ? tokens.wayland : tokens.x11;
    return preferred.empty() ? (wayland ? tokens.x11 : tokens.wayland) : preferred;
}

// A second launch's tokens, from the environment it sent along; GTK's own
// launcher side also passes the startup id as platform data.
LaunchTokens tokens_of_command_line(GApplicationCommandLine* command_line) {
    auto read = [command_line](const char* name) {
        const gchar* value = g_application_command_line_getenv(command_line, name);
        return std::string(value ? value : "");
    };
    LaunchTokens tokens{read(WAYLAND_TOKEN_VARIABLE), read(X11_TOKEN_VARIABLE)};
    if (tokens.x11.empty()) {
        GVariantPtr platform_data(g_application_command_line_get_platform_data(command_line));
        const gchar* startup_id = nullptr;
        if (platform_data && g_variant_lookup(platform_data.get(), "desktop-startup-id", "&s", &startup_id))
            tokens.x11 = startup_id;
    }
    return tokens;
}

bool has_render_node() {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", error))
        if (entry.path().filename().string().starts_with("renderD")) return true;
    return false;
}

// The window under its web view takes the page's colour: it is what shows
// before the first page is painted, and at the edges while it resizes.
void paint_window_background(GtkWidget* window, const Rgba8& color) {
    // The opacity in thousandths, written without the locale's decimal mark.
    int opacity = (color.alpha * 1000 + 127) / 255;
    std::string fraction = std::to_string(1000 + opacity % 1000).substr(1);
    std::string alpha = opacity >= 1000 ? std::string("1") : "0." + fraction;
    std::string rule = format_text("window { background-color: rgba({}, {}, {}, {}); }", int(color.red),
                                   int(color.green), int(color.blue), alpha);
    auto css = adopt(gtk_css_provider_new());
    if (gtk_css_provider_load_from_data(css.get(), rule.c_str(), -1, nullptr))
        gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css.get()),
                                       GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

}  // namespace

// GObject signal trampolines.
struct AppSignals {
    static int on_command_line(GApplication*, GApplicationCommandLine* command_line, gpointer data) {
        auto* app = static_cast<LinuxApp*>(data);
        if (!g_application_command_line_get_is_remote(command_line)) {
            app->start_primary();
            return 0;
        }
        int argc = 0;
        GStrvPtr argv(g_application_command_line_get_arguments(command_line, &argc));
        std::vector<std::string> args(argv.get(), argv.get() + argc);
        const gchar* cwd = g_application_command_line_get_cwd(command_line);
        app->on_remote_command_line(std::move(args), cwd ? cwd : "",
                                    token_for_display(tokens_of_command_line(command_line)));
        return 0;
    }

    static gboolean on_delete_event(GtkWidget* widget, GdkEvent*, gpointer data) {
        auto* app = static_cast<LinuxApp*>(data);
        std::shared_ptr<LinuxWindow> window;
        for (auto& candidate : app->windows())
            if (GTK_WIDGET(candidate->gtk_window()) == widget) window = candidate;
        bool vetoed = false;
        const auto& hook = app->builder().window_event_hook();
        if (hook) {
            WindowEvent event{.kind = WindowEventKind::CloseRequested,
                              .window = window,
                              .veto_close = [&vetoed] { vetoed = true; }};
            hook(*app, event);
        }
        return vetoed ? TRUE : FALSE;
    }

    static void on_load_changed(WebKitWebView* web_view, WebKitLoadEvent load_event, gpointer data) {
        if (load_event != WEBKIT_LOAD_FINISHED) return;
        const char* uri = webkit_web_view_get_uri(web_view);
        if (!uri || is_app_page_url(uri)) return;
        auto* app = static_cast<LinuxApp*>(data);
        // The service page or the page saying it is out of reach: start-up is over either way.
        app->write_desktop_entry_once();
        if (!shows_service_error_page(web_view)) app->deliver_pending_cold_start_links();
    }

    static gboolean write_desktop_entry_when_due(gpointer data) {
        if (auto app = static_cast<std::weak_ptr<LinuxApp>*>(data)->lock()) app->write_desktop_entry_once();
        return G_SOURCE_REMOVE;
    }

    static gboolean on_web_process_terminated(WebKitWebView* web_view, WebKitWebProcessTerminationReason, gpointer) {
        // The page is the whole user interface: bring it back.
        webkit_web_view_reload(web_view);
        return FALSE;
    }
};

LinuxApp::LinuxApp(AppBuilder builder, AppContext context, std::vector<std::string> args)
    : m_builder(std::move(builder)), m_context(std::move(context)), m_args(std::move(args)),
      m_executable(running_executable()), m_async_pool("quelm-task"), m_blocking_pool("quelm-blocking", 64) {}

LinuxApp::~LinuxApp() = default;

Status LinuxApp::run() {
    const std::string& app_id = m_context.config.appId;
    g_set_prgname(app_id.c_str());
    g_set_application_name(m_context.config.appName.c_str());

    // Read before GDK takes them out of the environment.
    LaunchTokens launch_tokens = tokens_of_this_launch();
    use_portal_file_chooser_when_offered();
    // The environment carries a second launch's activation token over.
    auto flags = GApplicationFlags(G_APPLICATION_HANDLES_COMMAND_LINE | G_APPLICATION_SEND_ENVIRONMENT);
    if (!gtk_init_check(nullptr, nullptr)) {
        // GTK would end the process with its own code at start-up. Without a
        // display a running client can still take this command line over.
        if (!primary_instance_running(app_id)) return std::unexpected(cannot_open_display_text());
        flags = GApplicationFlags(flags | G_APPLICATION_IS_LAUNCHER);
    }
    // GDK's initialisation sets the class to the capitalised program name
    // ("Com.quelm.app"); docks match windows to the desktop entry by it.
    gdk_set_program_class(app_id.c_str());

    m_gtk_app = adopt(gtk_application_new(app_id.c_str(), flags));
    g_signal_connect(m_gtk_app.get(), "command-line", G_CALLBACK(AppSignals::on_command_line), this);

    GErrorPtr error;
    if (!g_application_register(G_APPLICATION(m_gtk_app.get()), nullptr, out_param(error)))
        return std::unexpected(error ? error_message(error) : std::string("registration failed"));
    if (g_application_get_is_remote(G_APPLICATION(m_gtk_app.get()))) {
        // This launch ends after the handover: put the tokens back into the
        // environment that goes along with its command line.
        if (!launch_tokens.wayland.empty()) g_setenv(WAYLAND_TOKEN_VARIABLE, launch_tokens.wayland.c_str(), TRUE);
        if (!launch_tokens.x11.empty()) g_setenv(X11_TOKEN_VARIABLE, launch_tokens.x11.c_str(), TRUE);
    }
    if (!g_application_get_dbus_connection(G_APPLICATION(m_gtk_app.get()))) {
        // No session bus, so the application id is not unique by itself.
        m_instance_socket = InstanceSocket::claim_or_hand_over(
            app_id, m_args, token_for_display(launch_tokens),
            [this](std::vector<std::string> args, std::string cwd, std::string activation_token) {
                on_remote_command_line(std::move(args), std::move(cwd), std::move(activation_token));
            });
        if (!m_instance_socket) std::_Exit(0);
    }

    std::vector<char*> argv;
    for (auto& arg : m_args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    int status = g_application_run(G_APPLICATION(m_gtk_app.get()), static_cast<int>(m_args.size()), argv.data());
    if (!m_started) {
        // A second launch: the running client has its command line now.
        std::fflush(stdout);
        std::_Exit(status);
    }
    return std::unexpected(format_text("the event loop ended with status {}", status));
}

void LinuxApp::start_primary() {
    if (m_started) return;
    m_started = true;
    g_application_hold(G_APPLICATION(m_gtk_app.get()));

    m_services = make_platform_services();
    install_shortcut_capture(gdk_display_get_default());

    const std::string& app_id = m_context.config.appId;
    std::filesystem::path data_dir = std::filesystem::path(g_get_user_data_dir()) / app_id / "webdata";
    std::filesystem::path cache_dir = std::filesystem::path(g_get_user_cache_dir()) / app_id;
    auto data_manager = adopt(webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                                              "base-cache-directory", cache_dir.c_str(), nullptr));
    webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(data_manager.get()),
                                                 (data_dir / "cookies.sqlite").c_str(),
                                                 WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    m_web_context = adopt(webkit_web_context_new_with_website_data_manager(data_manager.get()));
    // The start page sends the window to the service at once: the network
    // process starts and resolves its host while the web process starts.
    webkit_web_context_prefetch_dns(m_web_context.get(), service_host().c_str());
    register_app_scheme(m_web_context.get(), m_context.assets);
    load_page_extension(m_web_context.get(), m_executable);

    for (const auto& settings : m_context.config.startupWindows) create_window(settings);

    m_cold_start_links = deep_link_arguments(m_args);
    // The desktop entry and its helpers wait until the service page is up,
    // so they never compete with the first page load.
    m_desktop_entry_due = true;
    g_timeout_add_seconds_full(
        G_PRIORITY_DEFAULT_IDLE, DESKTOP_ENTRY_FALLBACK_S, AppSignals::write_desktop_entry_when_due,
        new std::weak_ptr<LinuxApp>(weak_from_this()),
        [](gpointer data) { delete static_cast<std::weak_ptr<LinuxApp>*>(data); });

    const auto& setup = m_builder.setup_hook();
    if (setup) {
        Status done = setup(shared_from_this());
        if (!done)
            fatal_error(format_text("Failed to setup app: error encountered during setup hook: {}", done.error()));
    }
}

std::shared_ptr<LinuxWindow> LinuxApp::create_window(const WindowSettings& settings) {
    // Floating until the window below takes it.
    auto* web_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", m_web_context.get(), nullptr));
    install_page_bridge(*this, web_view);

    WebKitSettings* web_settings = webkit_web_view_get_settings(web_view);
    webkit_settings_set_enable_developer_extras(web_settings, TRUE);
    webkit_settings_set_javascript_can_access_clipboard(web_settings, TRUE);
    // A page the window left is gone for the page bridge: going back loads
    // it afresh instead of waking it from a cache.
    webkit_settings_set_enable_page_cache(web_settings, FALSE);
    // Without a GPU, compositing through software GL costs memory and CPU
    // for nothing the messenger needs.
    if (!has_render_node())
        webkit_settings_set_hardware_acceleration_policy(web_settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    if (settings.backgroundColor) {
        GdkRGBA color{settings.backgroundColor->red / 255.0, settings.backgroundColor->green / 255.0,
                      settings.backgroundColor->blue / 255.0, settings.backgroundColor->alpha / 255.0};
        webkit_web_view_set_background_color(web_view, &color);
    }

    // GTK owns its toplevels.
    GtkWidget* window = gtk_application_window_new(m_gtk_app.get());
    gtk_window_set_title(GTK_WINDOW(window), settings.title.c_str());
    if (settings.backgroundColor) paint_window_background(window, *settings.backgroundColor);
    gtk_window_set_default_size(GTK_WINDOW(window), static_cast<int>(settings.width), static_cast<int>(settings.height));
    if (settings.minWidth || settings.minHeight)
        gtk_widget_set_size_request(window, static_cast<int>(settings.minWidth.value_or(-1)),
                                    static_cast<int>(settings.minHeight.value_or(-1)));
    gtk_window_set_resizable(GTK_WINDOW(window), settings.resizable);
    if (settings.center) gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(web_view));
    if (!settings.dragDropEnabled) gtk_drag_dest_unset(GTK_WIDGET(web_view));

    g_signal_connect(window, "delete-event", G_CALLBACK(AppSignals::on_delete_event), this);
    g_signal_connect(web_view, "load-changed", G_CALLBACK(AppSignals::on_load_changed), this);
    g_signal_connect(web_view, "web-process-terminated", G_CALLBACK(AppSignals::on_web_process_terminated), this);
    bool opens_start_page = settings.url.is_app_relative();
    if (opens_start_page) show_when_start_page_leaves(web_view);
    install_navigation_policy(*this, web_view, settings.label);

    auto linux_window = std::make_shared<LinuxWindow>(settings.label, GTK_WINDOW(window), web_view);
    m_windows[settings.label] = linux_window;

    std::string url = settings.url.is_app_relative() ? app_url_for(settings.url.text) : settings.url.text;
    webkit_web_view_load_uri(web_view, url.c_str());
    // A load fails, and the window is shown, only once the event loop runs:
    // what follows need not hold up the web process's start.
    install_service_error_recovery(web_view);
    if (m_context.defaultWindowIcon)
        set_base_window_icon(GTK_WINDOW(window), m_context.defaultWindowIcon->to_rgba_image());
    if (!opens_start_page) gtk_widget_show(GTK_WIDGET(web_view));
    gtk_widget_show(window);
    if (!settings.visible) gtk_widget_hide(window);
    return linux_window;
}

void LinuxApp::on_remote_command_line(std::vector<std::string> args, std::string cwd, std::string activation_token) {
    // The launch's token belongs to whichever window the handlers bring
    // forward now, and to nothing later.
    for (auto& [label, window] : m_windows) window->offer_activation_token(activation_token);
    for (const auto& plugin : m_builder.plugins())
        if (plugin.on_second_instance) plugin.on_second_instance(*this, args, cwd);
    for (auto& [label, window] : m_windows) window->offer_activation_token({});
    deliver_deep_links(deep_link_arguments(args));
}

void LinuxApp::deliver_deep_links(const std::vector<std::string>& links) {
    if (links.empty()) return;
    emit_app_event(DEEP_LINK_NEW_URL, nlohmann::json(links).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void LinuxApp::deliver_pending_cold_start_links() {
    if (m_cold_start_links.empty()) return;
    auto links = std::move(m_cold_start_links);
    m_cold_start_links.clear();
    deliver_deep_links(links);
}

void LinuxApp::broadcast_event(std::string_view name, const nlohmann::json& payload) {
    std::string payload_json = payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    post_to_main([self = weak_from_this(), name = std::string(name), payload_json]() {
        auto app = self.lock();
        if (!app) return;
        const AccessAuthority& authority = app->context().accessAuthority;
        for (auto& window : app->windows()) {
            CallingPage page = page_at(webkit_web_view_get_uri(window->web_view()));
            if (page_hears_events(authority, window->label(), page))
                deliver_event_to_page(window->web_view(), name, payload_json);
        }
        app->emit_app_event(name, payload_json);
    });
}

void LinuxApp::listen_app_event(std::string name, std::function<void(const std::string&)> handler) {
    std::lock_guard lock(m_listeners_mutex);
    m_listeners.emplace_back(std::move(name), std::move(handler));
}

void LinuxApp::emit_app_event(std::string_view name, const std::string& payload_json) {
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
    return it == m_windows.end() ? nullptr : it->second;
}

std::shared_ptr<LinuxWindow> LinuxApp::window_for_web_view(WebKitWebView* web_view) const {
    for (auto& [label, window] : m_windows)
        if (window->web_view() == web_view) return window;
    return nullptr;
}

std::vector<std::shared_ptr<LinuxWindow>> LinuxApp::windows() const {
    std::vector<std::shared_ptr<LinuxWindow>> all;
    for (auto& [label, window] : m_windows) all.push_back(window);
    return all;
}

std::shared_ptr<TrayPort> LinuxApp::find_tray_icon(std::string_view id) {
    auto it = m_trays.find(id);
    return it == m_trays.end() ? nullptr : it->second;
}

namespace {

// Stands in for the tray icon when there is no session bus to show one on:
// the client keeps working (its windows minimise instead of hiding) and the
// tray commands keep their meaning.
class DetachedTray : public TrayPort {
public:
    explicit DetachedTray(std::string id) : m_id(std::move(id)) {}
    std::string id() const override { return m_id; }
    Status set_icon(const RgbaImage&) override { return {}; }

private:
    std::string m_id;
};

}  // namespace

Status LinuxApp::build_tray_icon(TrayIconOptions options) {
    std::string id = options.id;
    if (!g_application_get_dbus_connection(G_APPLICATION(m_gtk_app.get()))) {
        std::fprintf(stderr, "[tray] no session bus: the tray icon cannot be shown\n");
        m_trays[id] = std::make_shared<DetachedTray>(id);
        return {};
    }
    auto tray = build_sni_tray(std::move(options));
    if (!tray) return std::unexpected(tray.error());
    m_trays[id] = *tray;
    return {};
}

void LinuxApp::request_app_exit(int code) {
    post_to_main([code] {
        std::fflush(stdout);
        std::fflush(stderr);
        std::_Exit(code);
    });
}

void LinuxApp::post_to_main(std::function<void()> fn) {
    g_idle_add_full(G_PRIORITY_DEFAULT, run_posted_once, new std::function<void()>(std::move(fn)), delete_posted);
}

void LinuxApp::spawn_task(std::function<void()> fn) { m_async_pool.spawn(std::move(fn)); }
void LinuxApp::spawn_blocking(std::function<void()> fn) { m_blocking_pool.spawn(std::move(fn)); }

void LinuxApp::set_process_app_id(std::string_view) {
    // The program name, set before the first window, is the identity the
    // desktop groups windows under (WM_CLASS); nothing is left to do here.
}

// The entry is the handler of quelm: links as much as the notifications'
// identity, so it is checked at every start whatever becomes of the icons.
void LinuxApp::write_desktop_entry_once() {
    if (!m_desktop_entry_due) return;
    m_desktop_entry_due = false;
    const std::string& app_id = m_context.config.appId;
    const auto& png = embedded::app_icon_png;
    auto icon = install_app_theme_icon(app_id, std::string_view(reinterpret_cast<const char*>(png.data()), png.size()));
    if (!icon) std::fprintf(stderr, "[setup] application icon not installed: %s\n", icon.error().c_str());
    // A name the icon theme resolves when the file could not be written.
    std::filesystem::path icon_name = icon ? *icon : std::filesystem::path(app_id);
    auto written = write_app_desktop_entry(app_id, std::string(TOAST_DISPLAY_NAME), icon_name, m_executable);
    if (!written)
        std::fprintf(stderr, "[setup] desktop entry not written: %s\n", written.error().c_str());
    else if (*written)
        register_app_desktop_entry(app_id);
}

void LinuxApp::register_app_identity(std::string_view, const std::filesystem::path&) {
    // The desktop entry written at start carries the name and an icon this
    // desktop can load; the ICO the portable side writes is not one of them.
}

Status run_app(AppBuilder builder, AppContext context) {
    std::vector<std::string> args;
    {
        // The process's own argument list, as the kernel handed it over.
        FILE* cmdline = std::fopen("/proc/self/cmdline", "rb");
        std::string current;
        if (cmdline) {
            int c;
            while ((c = std::fgetc(cmdline)) != EOF) {
                if (c == '\0') {
                    args.push_back(current);
                    current.clear();
                } else {
                    current += static_cast<char>(c);
                }
            }
            std::fclose(cmdline);
        }
        if (args.empty()) args.push_back("quelm");
    }
    auto app = std::make_shared<LinuxApp>(std::move(builder), std::move(context), std::move(args));
    return app->run();
}

}  // namespace quelm::linux_shell
