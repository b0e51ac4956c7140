/*
 * Shows a tray icon as a StatusNotifierItem. build_sni_tray first owns a per-process bus name;
 * then start exports the item object and the dbusmenu, and watches for the StatusNotifierWatcher.
 * Each appearance of the watcher triggers a registration. The registration reply, the watcher's
 * host property and its signals all feed set_reach, which reports only changes of the combined
 * registered-and-host state. Host method calls are answered at once and turned into click events,
 * and property reads are served from the options and a cached pixmap. Asynchronous replies hold
 * weak pointers, while the bus subscriptions hold the raw object and are removed in the
 * destructor.
 */
#include "linux/tray/sni_tray.h"

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gio/gio.h>

#include "base/format_text.h"
#include "linux/glib_holders.h"
#include "linux/tray/sni_icon_pixmap.h"
#include "linux/tray/tray_menu_export.h"

namespace quelm::linux_shell {

namespace {

constexpr const char* WATCHER_NAME = "org.kde.StatusNotifierWatcher";
constexpr const char* WATCHER_PATH = "/StatusNotifierWatcher";
constexpr const char* WATCHER_INTERFACE = "org.kde.StatusNotifierWatcher";
constexpr const char* ITEM_INTERFACE = "org.kde.StatusNotifierItem";
constexpr const char* ITEM_PATH = "/StatusNotifierItem";
constexpr const char* MENU_PATH = "/MenuBar";
// The base timeout; every call here uses five times it, 5000 ms.
constexpr int WATCHER_TIMEOUT_MS = 1000;

// start registers interfaces[0] of this node, so the item interface must stay its first one.
constexpr const char* ITEM_XML = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <method name="ProvideXdgActivationToken"><arg name="token" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

void write_tray_line(const std::string& text) {
    std::string line = "[tray] " + text + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
}

// Async replies need weak_from_this, so the tray must be owned by a shared_ptr, as build_sni_tray
// makes it.
class SniTray final : public TrayPort, public std::enable_shared_from_this<SniTray> {
public:
    // m_options is declared before m_icon_pixmap, so the pixmap is built from the icon after it
    // has been moved in.
    SniTray(TrayIconOptions options, GPtr<GDBusConnection> bus, std::string bus_name)
        : m_options(std::move(options)), m_bus(std::move(bus)), m_bus_name(std::move(bus_name)),
          m_cancellable(adopt(g_cancellable_new())), m_icon_pixmap(icon_pixmap_variant(m_options.icon)) {}

    // Pending calls are cancelled first. Then a reachable icon is reported as lost, and the signal
    // and name watches that hold this raw pointer are removed. Finally the bus name is released
    // without waiting for a reply.
    ~SniTray() override {
        g_cancellable_cancel(m_cancellable.get());
        set_reach(false, false);
        if (m_host_signals) g_dbus_connection_signal_unsubscribe(m_bus.get(), m_host_signals);
        if (m_watch_id) g_bus_unwatch_name(m_watch_id);
        m_menu.reset();
        if (m_object_id) g_dbus_connection_unregister_object(m_bus.get(), m_object_id);
        g_dbus_connection_call(m_bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                               "ReleaseName", g_variant_new("(s)", m_bus_name.c_str()), nullptr,
                               G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
    }

    Status start() {
        GErrorPtr error;
        GDBusNodeInfoPtr node(g_dbus_node_info_new_for_xml(ITEM_XML, out_param(error)));
        if (!node) return fail("item interface", error);
        static const GDBusInterfaceVTable vtable = {&SniTray::on_method_call, &SniTray::on_get_property, nullptr, {}};
        // The object gets this as raw user data, which is why the destructor must unregister it
        // before the tray is freed.
        m_object_id = g_dbus_connection_register_object(m_bus.get(), ITEM_PATH, node->interfaces[0], &vtable, this,
                                                        nullptr, out_param(error));
        if (!m_object_id) return fail("item object", error);

        // Exported at MENU_PATH, the path the Menu property gives to hosts.
        m_menu = std::make_unique<TrayMenuExport>(MENU_PATH, m_options.menu, m_options.on_menu);

        // Receives every signal the watcher sends on its path; on_watcher_signal acts only on the
        // host ones.
        m_host_signals = g_dbus_connection_signal_subscribe(
            m_bus.get(), WATCHER_NAME, WATCHER_INTERFACE, nullptr, WATCHER_PATH, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
            &SniTray::on_watcher_signal, this, nullptr);
        // The appeared callback also fires for a watcher that is already running, so this starts
        // the first registration too.
        m_watch_id = g_bus_watch_name_on_connection(m_bus.get(), WATCHER_NAME, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                    &SniTray::on_watcher_appeared, &SniTray::on_watcher_vanished,
                                                    this, nullptr);
        return ok();
    }

    std::string id() const override { return m_options.id; }

    Status set_icon(const RgbaImage& image) override {
        // The pixmap is replaced before NewIcon is emitted, so a host that re-reads IconPixmap
        // after the signal gets the new image.
        m_icon_pixmap = icon_pixmap_variant(image);
        m_options.icon = image;
        GErrorPtr error;
        if (!g_dbus_connection_emit_signal(m_bus.get(), nullptr, ITEM_PATH, ITEM_INTERFACE, "NewIcon", nullptr,
                                           out_param(error)))
            return fail("NewIcon", error);
        return ok();
    }

private:
    static Status fail(const char* step, const GErrorPtr& error) {
        return std::unexpected(format_text("tray {}: {}", step, error_message(error)));
    }

    // Async replies may come after the tray is gone: they hold a weak pointer.
    using WeakTray = std::weak_ptr<SniTray>;
    // Unwraps the weak pointer passed as a call's user data; the result is null when the tray is
    // already gone.
    static std::shared_ptr<SniTray> take(gpointer data) {
        return CallbackData<WeakTray>::take(data)->lock();
    }

    void register_with_watcher() {
        // NO_AUTO_START keeps the bus from launching a watcher; registration waits for one to
        // appear instead.
        g_dbus_connection_call(m_bus.get(), WATCHER_NAME, WATCHER_PATH, WATCHER_INTERFACE,
                               "RegisterStatusNotifierItem", g_variant_new("(s)", m_bus_name.c_str()), nullptr,
                               G_DBUS_CALL_FLAGS_NO_AUTO_START, WATCHER_TIMEOUT_MS * 5, m_cancellable.get(),
                               &SniTray::on_registered, CallbackData<WeakTray>::make(weak_from_this()).release());
    }

    static void on_registered(GObject* source, GAsyncResult* result, gpointer data) {
        auto self = take(data);
        linux_shell::GErrorPtr error;
        auto reply = linux_shell::adopt_variant(
            g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, linux_shell::out_param(error)));
        if (reply) {
            if (self) {
                // Registration keeps the previously known host flag, and the host query that
                // follows brings it up to date.
                self->set_reach(true, self->m_host);
                self->ask_for_host();
            }
            return;
        }
        // A watcher that goes away before answering is not worth a line.
        if (!g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED))
            write_tray_line("StatusNotifierWatcher registration failed: " + linux_shell::error_message(error));
    }

    void ask_for_host() {
        g_dbus_connection_call(m_bus.get(), WATCHER_NAME, WATCHER_PATH, "org.freedesktop.DBus.Properties", "Get",
                               g_variant_new("(ss)", WATCHER_INTERFACE, "IsStatusNotifierHostRegistered"),
                               G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, WATCHER_TIMEOUT_MS * 5,
                               m_cancellable.get(), &SniTray::on_host_answer, CallbackData<WeakTray>::make(weak_from_this()).release());
    }

    static void on_host_answer(GObject* source, GAsyncResult* result, gpointer data) {
        auto self = take(data);
        // Errors are ignored: a host query that fails leaves both flags as they were.
        auto reply = linux_shell::adopt_variant(
            g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr));
        if (!self || !reply) return;
        GVariant* raw = nullptr;
        g_variant_get(reply.get(), "(v)", &raw);
        auto value = linux_shell::adopt_variant(raw);
        // A value that is not a boolean counts as no host.
        bool host = g_variant_is_of_type(value.get(), G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value.get());
        self->set_reach(self->m_registered, host);
    }

    static void on_watcher_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                  GVariant*, gpointer data) {
        auto* self = static_cast<SniTray*>(data);
        std::string signal = name;
        // Only the host flag is set here; the icon counts as reachable only if it is also
        // registered.
        if (signal == "StatusNotifierHostRegistered") self->set_reach(self->m_registered, true);
        // Another host may still be there: ask.
        if (signal == "StatusNotifierHostUnregistered") self->ask_for_host();
    }

    static void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer self) {
        static_cast<SniTray*>(self)->register_with_watcher();
    }

    static void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer self) {
        // Losing the watcher drops both flags; when a watcher appears again, the icon registers
        // again.
        static_cast<SniTray*>(self)->set_reach(false, false);
    }

    // Only a change of the combined flag is reported. For example, (true,false)→(true,true)
    // reports reachable, (true,true)→(false,false) reports lost, and (false,false)→(true,false)
    // reports nothing.
    void set_reach(bool registered, bool host) {
        bool was = m_registered && m_host;
        m_registered = registered;
        m_host = host;
        bool now = m_registered && m_host;
        if (was != now) note_tray_item_reach(now);
    }

    void click(TrayMouseButton button) {
        TrayClickEvent event;
        event.kind = TrayEventKind::Click;
        event.button = button;
        event.state = TrayButtonState::Up;
        // The token from the last ProvideXdgActivationToken goes with this click only and is
        // cleared for the next one.
        event.activation_token = std::exchange(m_activation_token, {});
        if (m_options.on_click) m_options.on_click(event);
    }

    static void on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                               GVariant* parameters, GDBusMethodInvocation* invocation, gpointer user_data) {
        auto* self = static_cast<SniTray*>(user_data);
        // Answer first: a handler may take a while (or bring a window forward)
        // and the host should not wait for it.
        std::string name = method;
        std::string token;
        // The token is read before the reply below, which takes ownership of the invocation.
        if (name == "ProvideXdgActivationToken") {
            const gchar* text = nullptr;
            g_variant_get(parameters, "(&s)", &text);
            token = text ? text : "";
        }
        g_dbus_method_invocation_return_value(invocation, nullptr);
        // Exceptions from a click handler stop here, so none crosses back into GDBus's C callback.
        try {
            if (name == "Activate")
                self->click(TrayMouseButton::Left);
            else if (name == "SecondaryActivate")
                self->click(TrayMouseButton::Middle);
            else if (name == "ContextMenu")
                self->click(TrayMouseButton::Right);
            else if (name == "ProvideXdgActivationToken")
                self->m_activation_token = token;
        } catch (...) {
            write_tray_line("click handler failed");
        }
    }

    static GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                     const gchar* property, GError**, gpointer user_data) {
        auto* self = static_cast<SniTray*>(user_data);
        std::string name = property;
        // The tooltip text serves both as Title and as the title inside ToolTip.
        const std::string& title = self->m_options.tooltip;
        if (name == "Category") return g_variant_new_string("ApplicationStatus");
        if (name == "Id") return g_variant_new_string(self->m_options.id.c_str());
        if (name == "Title") return g_variant_new_string(title.c_str());
        if (name == "Status") return g_variant_new_string("Active");
        if (name == "WindowId") return g_variant_new_int32(0);
        // GDBus takes the reference returned here.
        if (name == "IconPixmap") return g_variant_ref(self->m_icon_pixmap.get());
        // Empty pixmap arrays: no overlay or attention images are offered.
        if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap")
            return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
        if (name == "ToolTip")
            return g_variant_new("(s@a(iiay)ss)", "", g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0),
                                 title.c_str(), "");
        if (name == "ItemIsMenu") return g_variant_new_boolean(FALSE);
        if (name == "Menu") return g_variant_new_object_path(MENU_PATH);
        return g_variant_new_string("");  // the icon, overlay, attention and movie names
    }

    TrayIconOptions m_options;
    GPtr<GDBusConnection> m_bus;
    std::string m_bus_name;
    GPtr<GCancellable> m_cancellable;
    // Cached from the current icon so that property reads do not rebuild it.
    GVariantPtr m_icon_pixmap;
    // GDBus ids, zero until set up; the destructor removes only the ones that are nonzero.
    guint m_object_id = 0;
    guint m_watch_id = 0;
    guint m_host_signals = 0;
    // Set from the registration reply; together with m_host it decides whether the icon is
    // reachable.
    bool m_registered = false;
    bool m_host = false;
    std::unique_ptr<TrayMenuExport> m_menu;
    // The last token the host provided; the next click takes it.
    std::string m_activation_token;
};

}  // namespace

Result<std::shared_ptr<TrayPort>> build_sni_tray(TrayIconOptions options) {
    GErrorPtr error;
    // start-up: may wait
    auto bus = adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, out_param(error)));
    if (!bus) return std::unexpected("tray: no session bus: " + error_message(error));
    // The well-known name hosts expect of an item: one per icon of the process.
    static int s_count = 0;
    std::string name = format_text("org.kde.StatusNotifierItem-{}-{}", static_cast<long>(getpid()), ++s_count);
    // start-up: may wait
    GVariantPtr reply(g_dbus_connection_call_sync(
        bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", name.c_str(), 4u /* DO_NOT_QUEUE */), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
        WATCHER_TIMEOUT_MS * 5, nullptr, out_param(error)));
    if (!reply) return std::unexpected("tray: cannot own " + name + ": " + error_message(error));
    guint32 answer = 0;
    g_variant_get(reply.get(), "(u)", &answer);
    if (answer != 1 /* PRIMARY_OWNER */) return std::unexpected("tray: " + name + " is owned by another connection");
    // make_shared is required because callbacks set up after start use weak_from_this.
    auto tray = std::make_shared<SniTray>(std::move(options), std::move(bus), std::move(name));
    // On failure the tray is dropped here; its destructor still unsubscribes whatever start set up
    // and releases the name.
    if (auto started = tray->start(); !started) return std::unexpected(started.error());
    return std::shared_ptr<TrayPort>(std::move(tray));
}

}  // namespace quelm::linux_shell
