#include "linux/desktop/portal_link_opener.h"

#include <gdk/gdk.h>
#include <gdk/gdkwayland.h>
#include <gio/gio.h>
#include <gtk/gtk.h>

#include <cstdio>

#include "base/format_text.h"
#include "linux/glib_holders.h"
#include "linux/x11_startup_id.h"

// Last: X11's macros (None, Bool, ...) clash with names in the headers above.
#include "linux/x11_compat.h"

namespace quelm::linux_shell {
namespace {

constexpr char PORTAL_NAME[] = "org.freedesktop.portal.Desktop";
constexpr char PORTAL_PATH[] = "/org/freedesktop/portal/desktop";
constexpr char OPEN_URI_INTERFACE[] = "org.freedesktop.portal.OpenURI";
// Marks a window whose Wayland handle is exported for a portal call under way.
constexpr char EXPORTED_KEY[] = "quelm-portal-exported";

struct OpenRequest {
    std::string uri;
    GPtr<GDBusConnection> bus;
    // The window whose exported handle is the call's parent, unexported once
    // the portal has answered.
    GPtr<GdkWindow> exported;
};

void on_default_handler_done(GObject*, GAsyncResult* result, gpointer data) {
    std::unique_ptr<std::string> uri(static_cast<std::string*>(data));
    GErrorPtr error;
    if (!g_app_info_launch_default_for_uri_finish(result, out_param(error)))
        std::fprintf(stderr, "[links] no handler opened %s: %s\n", uri->c_str(), error_message(error).c_str());
}

void open_with_default_handler(std::string uri) {
    GdkDisplay* display = gdk_display_get_default();
    auto launch_context = display ? adopt(G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(display)))
                                  : GPtr<GAppLaunchContext>();
    auto owned = std::make_unique<std::string>(std::move(uri));
    const char* text = owned->c_str();
    g_app_info_launch_default_for_uri_async(text, launch_context.get(), nullptr, on_default_handler_done,
                                            owned.release());
}

// Gives the window back for the next export; `handed_out`: GDK exported it.
void release_export(OpenRequest& request, bool handed_out) {
    if (!request.exported) return;
    if (handed_out) gdk_wayland_window_unexport_handle(request.exported.get());
    g_object_set_data(G_OBJECT(request.exported.get()), EXPORTED_KEY, nullptr);
    request.exported.reset();
}

void on_portal_answer(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<OpenRequest> request(static_cast<OpenRequest*>(data));
    release_export(*request, true);
    GErrorPtr error;
    GVariantPtr answer(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, out_param(error)));
    if (answer) return;
    // No portal (or one without OpenURI): the desktop's own settings decide.
    open_with_default_handler(std::move(request->uri));
}

void call_portal(std::unique_ptr<OpenRequest> request, const std::string& parent_window) {
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    // Lets the desktop move the focus to the browser the user asked for.
    std::string token = x11_startup_id_for_last_input();
    if (!token.empty()) g_variant_builder_add(&options, "{sv}", "activation_token", g_variant_new_string(token.c_str()));
    GVariant* parameters = g_variant_new("(ssa{sv})", parent_window.c_str(), request->uri.c_str(), &options);
    GDBusConnection* bus = request->bus.get();
    g_dbus_connection_call(bus, PORTAL_NAME, PORTAL_PATH, OPEN_URI_INTERFACE, "OpenURI", parameters,
                           G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, on_portal_answer,
                           request.release());
}

void on_handle_exported(GdkWindow*, const char* handle, gpointer data) {
    std::unique_ptr<OpenRequest> request(static_cast<OpenRequest*>(data));
    call_portal(std::move(request), format_text("wayland:{}", handle ? handle : ""));
}

// The client's window the user acted in last, while it is on screen: a
// dialog the portal shows (the choice of a program) goes over it.
GdkWindow* parent_for_portal() {
    GApplication* app = g_application_get_default();
    GtkWindow* window = app && GTK_IS_APPLICATION(app) ? gtk_application_get_active_window(GTK_APPLICATION(app))
                                                      : nullptr;
    if (!window || !gtk_widget_get_mapped(GTK_WIDGET(window))) return nullptr;
    return gtk_widget_get_window(GTK_WIDGET(window));
}

// The portal's name of an X11 window: its id in hexadecimal.
std::string x11_window_hex(GdkWindow* window) {
    char hex[32];
    std::snprintf(hex, sizeof hex, "%lx", static_cast<unsigned long>(gdk_x11_window_get_xid(window)));
    return hex;
}

class PortalLinkOpener : public LinkOpener {
public:
    Status open_link(const std::string& url) override {
        auto request = std::make_unique<OpenRequest>();
        request->uri = url;
        GErrorPtr error;
        // no wait: GApplication opened the session connection at start; this hands it over
    request->bus = adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, out_param(error)));
        if (!request->bus) {
            open_with_default_handler(url);
            return {};
        }
        GdkWindow* parent = parent_for_portal();
        if (parent && GDK_IS_X11_WINDOW(parent)) {
            call_portal(std::move(request), format_text("x11:{}", x11_window_hex(parent)));
            return {};
        }
        // One export at a time a window; the handle comes from the compositor.
        if (parent && GDK_IS_WAYLAND_WINDOW(parent) && !g_object_get_data(G_OBJECT(parent), EXPORTED_KEY) &&
            gdk_wayland_display_query_registry(gdk_window_get_display(parent), "zxdg_exporter_v1")) {
            request->exported = retain(parent);
            g_object_set_data(G_OBJECT(parent), EXPORTED_KEY, GINT_TO_POINTER(1));
            OpenRequest* pending = request.release();
            if (gdk_wayland_window_export_handle(parent, on_handle_exported, pending, nullptr)) return {};
            request.reset(pending);
            release_export(*request, false);
        }
        call_portal(std::move(request), "");
        return {};
    }
};

}  // namespace

std::unique_ptr<LinkOpener> make_portal_link_opener() { return std::make_unique<PortalLinkOpener>(); }

}  // namespace quelm::linux_shell
