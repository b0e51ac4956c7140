#include "linux/app/primary_instance.h"

#include <gio/gio.h>

#include <cstdio>

#include "linux/glib_holders.h"

namespace quelm::linux_shell {

namespace {

void on_session_bus_closed(GDBusConnection*, gboolean, GError*, gpointer) {
    std::fputs(
        "[session] the session bus went away: notifications, the tray, the launcher entry, the idle "
        "time and second launches stop working; the windows stay\n",
        stderr);
}

}  // namespace

bool primary_instance_running(const std::string& app_id) {
    GErrorPtr error;
    // start-up: may wait
    auto bus = adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, out_param(error)));
    if (!bus) return false;
    // start-up: may wait
    auto reply = adopt_variant(g_dbus_connection_call_sync(
        bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", app_id.c_str()), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr));
    if (!reply) return false;
    gboolean owned = FALSE;
    g_variant_get(reply.get(), "(b)", &owned);
    return owned;
}

void outlive_session_bus(GDBusConnection* bus) {
    // The connection is the one shared session connection of g_bus_get, which
    // the notifier, the tray and the rest use as well.
    g_dbus_connection_set_exit_on_close(bus, FALSE);
    g_signal_connect(bus, "closed", G_CALLBACK(on_session_bus_closed), nullptr);
}

}  // namespace quelm::linux_shell
