/*
 * Finds the session bus's accessibility bus, connects to it at the address that bus reports, and
 * follows listener registrations on its registry to decide when the web views' processes should
 * end. Control runs start, then on_bus_appeared, on_address, on_connected and
 * on_registered_events. on_listener_registered and on_status_changed both feed restart_soon, which
 * waits for quiet before on_settled ends the processes. The watch is a function-local static that
 * lasts until the program ends, so the raw `this` handed to every callback stays valid. forget_bus
 * cancels pending calls and drops both connections whenever the bus appears anew or vanishes.
 */
#include "linux/web_view/late_screen_readers.h"

#include <cstddef>
#include <cstdlib>
#include <utility>

#include "linux/glib_holders.h"

namespace quelm::linux_shell {
namespace {

// A11Y_BUS_NAME is both the well-known name watched and, in the GetAddress call, the interface
// name.
constexpr const char* A11Y_BUS_NAME = "org.a11y.Bus";
constexpr const char* A11Y_BUS_PATH = "/org/a11y/bus";
constexpr const char* STATUS_INTERFACE = "org.a11y.Status";
constexpr const char* REGISTRY_INTERFACE = "org.a11y.atspi.Registry";
constexpr const char* REGISTRY_PATH = "/org/a11y/atspi/registry";

// A reader registers its listeners one by one as it starts: the web
// processes start anew once, after the last of them.
constexpr guint SETTLE_MS = 1500;

// The value is read as an integer: "1" turns accessibility off, while unset, "0" or non-numeric
// text leaves it on.
bool accessibility_off() {
    const char* off = g_getenv("NO_AT_BRIDGE");
    return off && std::atoi(off) == 1;
}

// Lives as long as the client.
class LateReaderWatch {
public:
    // The views are asked for only when a restart fires, so windows opened later are included.
    explicit LateReaderWatch(WebViewsNow web_views) : m_web_views(std::move(web_views)) {}

    // The watcher id is discarded, so the name stays watched for the process's life.
    void start() {
        g_bus_watch_name(G_BUS_TYPE_SESSION, A11Y_BUS_NAME, G_BUS_NAME_WATCHER_FLAGS_NONE, on_bus_appeared,
                         on_bus_vanished, this, nullptr);
    }

private:
    static void on_bus_appeared(GDBusConnection* session, const gchar*, const gchar*, gpointer data) {
        auto* self = static_cast<LateReaderWatch*>(data);
        // A bus that appears again first drops every subscription and connection kept for the
        // previous one.
        self->forget_bus();
        self->m_session = retain(session);
        self->m_status_signal = g_dbus_connection_signal_subscribe(
            session, nullptr, "org.freedesktop.DBus.Properties", "PropertiesChanged", A11Y_BUS_PATH, STATUS_INTERFACE,
            G_DBUS_SIGNAL_FLAGS_NONE, on_status_changed, self, nullptr);
        // A fresh cancellable for each appearance; cancelling it in forget_bus aborts GetAddress,
        // the connection attempt and GetRegisteredEvents begun for an older bus.
        self->m_cancel = adopt(g_cancellable_new());
        g_dbus_connection_call(session, A11Y_BUS_NAME, A11Y_BUS_PATH, A11Y_BUS_NAME, "GetAddress", nullptr,
                               G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, -1, self->m_cancel.get(), on_address,
                               self);
    }

    static void on_bus_vanished(GDBusConnection*, const gchar*, gpointer data) {
        static_cast<LateReaderWatch*>(data)->forget_bus();
    }

    static void on_address(GObject* source, GAsyncResult* result, gpointer data) {
        GErrorPtr error;
        auto reply = adopt_variant(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, out_param(error)));
        if (!reply) return;  // cancelled with the bus, or no address to reach
        auto* self = static_cast<LateReaderWatch*>(data);
        const gchar* address = nullptr;
        // "&s" borrows the address from reply, which stays alive through the call below.
        g_variant_get(reply.get(), "(&s)", &address);
        g_dbus_connection_new_for_address(
            address,
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, self->m_cancel.get(), on_connected, self);
    }

    static void on_connected(GObject*, GAsyncResult* result, gpointer data) {
        GErrorPtr error;
        auto connection = adopt(g_dbus_connection_new_for_address_finish(result, out_param(error)));
        if (!connection) return;
        auto* self = static_cast<LateReaderWatch*>(data);
        self->m_registry_signal = g_dbus_connection_signal_subscribe(
            connection.get(), nullptr, REGISTRY_INTERFACE, "EventListenerRegistered", REGISTRY_PATH, nullptr,
            G_DBUS_SIGNAL_FLAGS_NONE, on_listener_registered, self, nullptr);
        // A new accessibility bus starts the count and the verdict over.
        self->m_listening = Listening::Unknown;
        self->m_registered_since_subscribed = 0;
        // Only after subscribing: a listener that registers in between is
        // both counted and listed.
        g_dbus_connection_call(connection.get(), "org.a11y.atspi.Registry", REGISTRY_PATH, REGISTRY_INTERFACE,
                               "GetRegisteredEvents", nullptr, G_VARIANT_TYPE("(a(ss))"), G_DBUS_CALL_FLAGS_NONE, -1,
                               self->m_cancel.get(), on_registered_events, self);
        // Stored after the call is issued, so the subscription and the connection live on until
        // forget_bus.
        self->m_a11y_bus = std::move(connection);
    }

    // Whether anything listened already when the watch began: the web
    // processes of that time know those listeners.
    static void on_registered_events(GObject* source, GAsyncResult* result, gpointer data) {
        GErrorPtr error;
        auto reply = adopt_variant(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, out_param(error)));
        // A cancelled call belongs to a bus already forgotten, whose state has been reset for a
        // newer one, so it must not be touched.
        if (!reply && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
        auto* self = static_cast<LateReaderWatch*>(data);
        if (!reply) {
            self->m_listening = Listening::Before;  // unknown: leave the pages alone
            return;
        }
        GVariantPtr events(g_variant_get_child_value(reply.get(), 0));
        // Every registration counted since subscribing also appears in the list. With 3 listed and
        // 3 counted, all came later, giving NoneYet; with 5 listed and 3 counted, 2 were there
        // before, giving Before.
        const bool none_before = g_variant_n_children(events.get()) <= self->m_registered_since_subscribed;
        self->m_listening = none_before ? Listening::NoneYet : Listening::Before;
        // Registrations that arrived while the state was Unknown were only counted, so their
        // restart starts here.
        if (none_before && self->m_registered_since_subscribed) self->first_listener_came();
    }

    static void on_listener_registered(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                       GVariant*, gpointer data) {
        auto* self = static_cast<LateReaderWatch*>(data);
        ++self->m_registered_since_subscribed;
        // While Unknown this only counts; once Before, further tools restart nothing.
        if (self->m_listening == Listening::NoneYet) self->first_listener_came();
    }

    // The first tool to listen while nothing did: the pages start anew for
    // it, once its listeners are all in. Later tools leave the pages alone
    // (a reload loses what the user is typing) unless a reader says it runs.
    void first_listener_came() {
        m_listening = Listening::Before;
        restart_soon();
    }

    // A reader that starts says so here too; nothing changes for one that
    // stops.
    static void on_status_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                  GVariant* parameters, gpointer data) {
        // PropertiesChanged carries (interface, changed values, invalidated names); only a changed
        // value that is true restarts.
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sa{sv}as)"))) return;
        GVariantPtr changed(g_variant_get_child_value(parameters, 1));
        for (const char* property : {"ScreenReaderEnabled", "IsEnabled"}) {
            gboolean enabled = FALSE;
            if (g_variant_lookup(changed.get(), property, "b", &enabled) && enabled) {
                static_cast<LateReaderWatch*>(data)->restart_soon();
                return;
            }
        }
    }

    // Each call pushes the restart back. Listeners at 0, 400 and 900 ms give a single restart at
    // 2400 ms.
    void restart_soon() {
        if (m_timer) g_source_remove(m_timer);
        m_timer = g_timeout_add(SETTLE_MS, on_settled, this);
    }

    static gboolean on_settled(gpointer data) {
        auto* self = static_cast<LateReaderWatch*>(data);
        // The source ends by returning G_SOURCE_REMOVE, so the id is cleared and restart_soon
        // never removes a source that is gone.
        self->m_timer = 0;
        // Each web view reloads its page once its process has ended.
        for (WebKitWebView* web_view : self->m_web_views()) webkit_web_view_terminate_web_process(web_view);
        return G_SOURCE_REMOVE;
    }

    // Pending calls are cancelled first so that their callbacks return early. The accessibility
    // bus connection is opened here rather than shared, so it is closed as well as released.
    void forget_bus() {
        if (m_cancel) g_cancellable_cancel(m_cancel.get());
        m_cancel.reset();
        if (m_session && m_status_signal) g_dbus_connection_signal_unsubscribe(m_session.get(), m_status_signal);
        m_status_signal = 0;
        m_session.reset();
        if (m_a11y_bus && m_registry_signal) g_dbus_connection_signal_unsubscribe(m_a11y_bus.get(), m_registry_signal);
        m_registry_signal = 0;
        if (m_a11y_bus) g_dbus_connection_close(m_a11y_bus.get(), nullptr, nullptr, nullptr);
        m_a11y_bus.reset();
    }

    WebViewsNow m_web_views;
    GPtr<GDBusConnection> m_session;
    GPtr<GDBusConnection> m_a11y_bus;
    GPtr<GCancellable> m_cancel;
    guint m_status_signal = 0;
    guint m_registry_signal = 0;
    guint m_timer = 0;
    // Unknown until GetRegisteredEvents answers; NoneYet while nothing listened before the watch;
    // Before once a restart is no longer due for a new listener.
    enum class Listening { Unknown, NoneYet, Before };
    Listening m_listening = Listening::Unknown;
    std::size_t m_registered_since_subscribed = 0;
};

}  // namespace

void restart_web_processes_for_late_screen_readers(WebViewsNow web_views) {
    if (accessibility_off()) return;
    // Built on the first call only, so only the first call's callback is kept.
    static LateReaderWatch watch(std::move(web_views));
    watch.start();
}

}  // namespace quelm::linux_shell
