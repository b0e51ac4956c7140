/*
 * Asks the session bus synchronously whether any connection owns the application id as a name. An
 * unreachable bus or a failed call counts as not running.
 */
#include "linux/primary_instance.h"

#include <gio/gio.h>

#include "linux/glib_holders.h"

namespace quelm::linux_shell {

bool primary_instance_running(const std::string& app_id) {
    GErrorPtr error;
    auto bus = adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, out_param(error)));
    if (!bus) return false;
    auto reply = adopt_variant(g_dbus_connection_call_sync(
        bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", app_id.c_str()), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr));
    if (!reply) return false;
    gboolean owned = FALSE;
    // The call itself checked that the reply has the "(b)" type, so it can be unpacked directly.
    g_variant_get(reply.get(), "(b)", &owned);
    return owned;
}

}  // namespace quelm::linux_shell
