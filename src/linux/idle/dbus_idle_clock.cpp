#include <gio/gio.h>

#include <memory>
#include <utility>

#include "linux/glib_holders.h"
#include "linux/idle/session_idle_clock.h"

namespace quelm::linux_shell {

namespace {

// A session that owns the name but hangs must not stall the heartbeat for
// GDBus's default 25 seconds; an answer takes a few milliseconds.
constexpr int IDLE_CALL_TIMEOUT_MS = 2000;

struct IdleService {
    const char* bus_name;
    const char* object_path;
    const char* interface;
    const char* method;
    const char* reply_type;  // "(t)" or "(u)": milliseconds since the last input
};

constexpr IdleService MUTTER_IDLE_MONITOR{"org.gnome.Mutter.IdleMonitor", "/org/gnome/Mutter/IdleMonitor/Core",
                                          "org.gnome.Mutter.IdleMonitor", "GetIdletime", "(t)"};
constexpr IdleService SESSION_SCREEN_SAVER{"org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                                           "org.freedesktop.ScreenSaver", "GetSessionIdleTime", "(u)"};

std::optional<IdleTicks> ticks_from_reply(const GVariantPtr& reply) {
    if (!reply) return std::nullopt;
    if (g_variant_is_of_type(reply.get(), G_VARIANT_TYPE("(t)"))) {
        guint64 idle = 0;
        g_variant_get(reply.get(), "(t)", &idle);
        return ticks_for_idle_ms(idle);
    }
    guint32 idle = 0;
    g_variant_get(reply.get(), "(u)", &idle);
    return ticks_for_idle_ms(idle);
}

class DbusIdleClock final : public IdleClock {
public:
    // Made with the platform services; GApplication has the session
    // connection open by then, so this only hands it over.
    explicit DbusIdleClock(const IdleService& service)
        // start-up: may wait
        : m_service(service), m_bus(adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr))) {}

    std::optional<IdleTicks> query() override {
        if (!m_bus) return std::nullopt;
        // Transfer full and never floating: owned as it comes.
        // no wait: query() runs off the event loop (the heartbeat's thread)
        GVariantPtr reply(g_dbus_connection_call_sync(m_bus.get(), m_service.bus_name, m_service.object_path,
                                                      m_service.interface, m_service.method, nullptr,
                                                      G_VARIANT_TYPE(m_service.reply_type), call_flags(),
                                                      IDLE_CALL_TIMEOUT_MS, nullptr, nullptr));
        return ticks_from_reply(reply);
    }

    void query_async(Answer done) override {
        if (!m_bus) return done(std::nullopt);
        g_dbus_connection_call(m_bus.get(), m_service.bus_name, m_service.object_path, m_service.interface,
                               m_service.method, nullptr, G_VARIANT_TYPE(m_service.reply_type), call_flags(),
                               IDLE_CALL_TIMEOUT_MS, nullptr, on_reply,
                               CallbackData<Answer>::make(std::move(done)).release());
    }

private:
    // A name nobody owns is an absent source, not one to start.
    static GDBusCallFlags call_flags() { return G_DBUS_CALL_FLAGS_NO_AUTO_START; }

    static void on_reply(GObject* bus, GAsyncResult* result, gpointer data) {
        auto done = CallbackData<Answer>::take(data);
        GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, nullptr));
        (*done)(ticks_from_reply(reply));
    }

    IdleService m_service;
    GPtr<GDBusConnection> m_bus;
};

}  // namespace

std::unique_ptr<IdleClock> make_mutter_idle_clock() { return std::make_unique<DbusIdleClock>(MUTTER_IDLE_MONITOR); }

std::unique_ptr<IdleClock> make_screensaver_idle_clock() {
    return std::make_unique<DbusIdleClock>(SESSION_SCREEN_SAVER);
}

}  // namespace quelm::linux_shell
