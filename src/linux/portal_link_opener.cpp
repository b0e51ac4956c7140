/*
 * Opens links through the desktop portal's OpenURI method on the session bus. It falls back to the
 * desktop's default handler for the URI when no bus is reachable or the portal call returns an
 * error. The URL is copied into a heap string whose ownership is released into each asynchronous
 * call's user data and taken back by its callback, so the text lives as long as a step still reads
 * it. open_link succeeds once a call has started; later failures only reach stderr.
 */
#include "linux/portal_link_opener.h"

#include <gdk/gdk.h>
#include <gio/gio.h>

#include <cstdio>

#include "linux/glib_holders.h"

namespace quelm::linux_shell {
namespace {

constexpr char PORTAL_NAME[] = "org.freedesktop.portal.Desktop";
constexpr char PORTAL_PATH[] = "/org/freedesktop/portal/desktop";
constexpr char OPEN_URI_INTERFACE[] = "org.freedesktop.portal.OpenURI";

void on_default_handler_done(GObject*, GAsyncResult* result, gpointer data) {
    // Takes back the string released by open_with_default_handler, so it is freed when this
    // callback returns.
    std::unique_ptr<std::string> uri(static_cast<std::string*>(data));
    GErrorPtr error;
    if (!g_app_info_launch_default_for_uri_finish(result, out_param(error)))
        std::fprintf(stderr, "[links] no handler opened %s: %s\n", uri->c_str(), error_message(error).c_str());
}

void open_with_default_handler(std::unique_ptr<std::string> uri) {
    GdkDisplay* display = gdk_display_get_default();
    // Without a default display, the launch goes ahead with no launch context.
    auto launch_context = display ? adopt(G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(display)))
                                  : GPtr<GAppLaunchContext>();
    // Read before release(); the pointer stays valid because the string itself is only handed
    // over, not freed.
    const char* text = uri->c_str();
    g_app_info_launch_default_for_uri_async(text, launch_context.get(), nullptr, on_default_handler_done,
                                            uri.release());
}

void on_portal_answer(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<std::string> uri(static_cast<std::string*>(data));
    GErrorPtr error;
    GVariantPtr answer(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, out_param(error)));
    // Any reply means the portal accepted the request; only an error takes the fallback.
    if (answer) return;
    // No portal (or one without OpenURI): the desktop's own settings decide.
    open_with_default_handler(std::move(uri));
}

class PortalLinkOpener : public LinkOpener {
public:
    Status open_link(const std::string& url) override {
        auto uri = std::make_unique<std::string>(url);
        GErrorPtr error;
        auto bus = adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, out_param(error)));
        if (!bus) {
            // With no session bus, the portal is skipped and the default handler is tried at once.
            open_with_default_handler(std::move(uri));
            return {};
        }
        GVariantBuilder options;
        g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
        // The first string is the portal's parent window identifier, left empty, and the options
        // dictionary stays empty.
        GVariant* parameters = g_variant_new("(ssa{sv})", "", uri->c_str(), &options);
        g_dbus_connection_call(bus.get(), PORTAL_NAME, PORTAL_PATH, OPEN_URI_INTERFACE, "OpenURI", parameters,
                               G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, on_portal_answer,
                               uri.release());
        return {};
    }
};

}  // namespace

std::unique_ptr<LinkOpener> make_portal_link_opener() { return std::make_unique<PortalLinkOpener>(); }

}  // namespace quelm::linux_shell
