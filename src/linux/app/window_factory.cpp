#include "linux/app/window_factory.h"

#include <span>
#include <vector>

#include "base/png_rgba.h"
#include "embedded/app_icon_png.h"

#include "linux/app/linux_app.h"
#include "linux/bridge/app_scheme.h"
#include "linux/bridge/page_bridge.h"
#include "linux/web_view/engine_downloads.h"
#include "linux/web_view/monitor_fit.h"
#include "linux/web_view/permission_requests.h"
#include "linux/web_view/screen_reader_names.h"
#include "linux/web_view/service_error_recovery.h"
#include "linux/web_view/start_page_paint.h"
#include "linux/web_view/taskbar_gtk.h"
#include "linux/web_view/web_notifications.h"
#include "linux/web_view/web_process_recovery.h"
#include "linux/web_view/web_view_drops.h"
#include "linux/web_view/web_view_navigation.h"
#include "linux/web_view/web_view_settings.h"
#include "linux/web_view/window_background.h"

namespace quelm::linux_shell {
namespace {

gboolean on_delete_event(GtkWidget* widget, GdkEvent*, gpointer data) {
    return static_cast<LinuxApp*>(data)->close_vetoed(widget) ? TRUE : FALSE;
}

void on_load_changed(WebKitWebView* web_view, WebKitLoadEvent load_event, gpointer data) {
    if (load_event == WEBKIT_LOAD_FINISHED) static_cast<LinuxApp*>(data)->page_load_finished(web_view);
}

// Switchers, docks and HiDPI panels each draw the size they need.
const std::vector<int> WINDOW_ICON_SIZES = {16, 24, 32, 48, 64, 128, 256};

// The built-in window icon and the application's large icon, from which the
// other sizes are scaled down.
std::vector<RgbaImage> window_icon_images(LinuxApp& app) {
    std::vector<RgbaImage> images;
    if (const auto& icon = app.context().defaultWindowIcon) images.push_back(icon->to_rgba_image());
    const auto& png = embedded::app_icon_png;
    if (auto large = decode_png_rgba(std::span<const std::uint8_t>(png.data(), png.size())))
        images.push_back(std::move(*large));
    return images;
}

}  // namespace

std::shared_ptr<LinuxWindow> make_app_window(LinuxApp& app, const WindowSettings& settings) {
    // Floating until the window below takes it.
    auto* web_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app.web_context(), nullptr));
    install_page_bridge(app, web_view);
    apply_web_view_settings(web_view, settings);

    // GTK owns its toplevels.
    GtkWidget* window = gtk_application_window_new(app.gtk_application());
    gtk_window_set_title(GTK_WINDOW(window), settings.title.c_str());
    if (settings.backgroundColor) paint_window_background(window, *settings.backgroundColor);
    // Size, minimum and centring, within the monitor's work area.
    fit_window_to_monitor(GTK_WINDOW(window), settings);
    gtk_window_set_resizable(GTK_WINDOW(window), settings.resizable);
    name_web_view_for_screen_readers(web_view, settings.title);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(web_view));
    // The shell takes no drops itself: the page gets them, as in a browser.
    install_drop_handling(web_view);
    install_permission_requests(web_view, app.context().accessAuthority, settings.label);

    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete_event), &app);
    g_signal_connect(web_view, "load-changed", G_CALLBACK(on_load_changed), &app);
    reload_when_web_process_ends(web_view);
    bool opens_start_page = settings.url.is_app_relative();
    if (opens_start_page) show_when_start_page_leaves(web_view);
    // Before the navigation policy, which ends the policy signal.
    watch_download_starts(app, web_view, settings.label);
    install_navigation_policy(app.context().accessAuthority, app.links(), web_view, settings.label);
    save_engine_downloads(app.web_context(), app.weak_from_this());
    install_web_notifications(web_view, app.weak_from_this());

    auto linux_window = std::make_shared<LinuxWindow>(settings.label, GTK_WINDOW(window), web_view);
    std::string url = opens_start_page ? app_url_for(settings.url.text) : settings.url.text;
    webkit_web_view_load_uri(web_view, url.c_str());
    // A load fails, and the window is shown, only once the event loop runs:
    // what follows need not hold up the web process's start.
    install_service_error_recovery(web_view);
    set_base_window_icons(GTK_WINDOW(window), window_icon_images(app), WINDOW_ICON_SIZES);
    if (!opens_start_page) gtk_widget_show(GTK_WIDGET(web_view));
    gtk_widget_show(window);
    if (!settings.visible) gtk_widget_hide(window);
    return linux_window;
}

}  // namespace quelm::linux_shell
