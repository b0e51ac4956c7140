/*
 * Measures idle time from a Wayland compositor's idle notifications. The constructor binds the
 * ext_idle_notifier_v1 and org_kde_kwin_idle globals on a private queue, then asks for one
 * notification with NOTICE_TIMEOUT, preferring the ext protocol. The compositor's idled and
 * resumed events reach NotifiedIdleTime through the listeners. query reads that state against the
 * monotonic clock and turns it into ticks. Without a Wayland display, a seat or either global,
 * query returns std::nullopt. The destructor releases the notices before the globals.
 */
#include "linux/idle/wayland_idle_clock.h"

#include <gdk/gdkwayland.h>
#include <wayland-client.h>

#include <cstring>

// Made from the protocols' XML by the build (wayland-scanner).
#include <ext-idle-notify-v1-client-protocol.h>
#include <kde-idle-client-protocol.h>

#include "linux/idle/session_idle_clock.h"
#include "shell/notified_idle_time.h"

namespace quelm::linux_shell {
namespace {

// Short, so the count starts soon after the last input; a notice costs the
// compositor one event each way.
constexpr std::chrono::milliseconds NOTICE_TIMEOUT{1000};

// g_get_monotonic_time gives microseconds; for example, 2,500,000 becomes 2500 ms.
std::uint64_t monotonic_ms() { return static_cast<std::uint64_t>(g_get_monotonic_time() / 1000); }

struct IdleGlobals {
    ext_idle_notifier_v1* notifier = nullptr;
    org_kde_kwin_idle* kde_idle = nullptr;
};

// Keeps only the first advertised instance of each interface, bound at version 1.
void on_global(void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t) {
    auto* globals = static_cast<IdleGlobals*>(data);
    if (!globals->notifier && std::strcmp(interface, ext_idle_notifier_v1_interface.name) == 0)
        globals->notifier = static_cast<ext_idle_notifier_v1*>(
            wl_registry_bind(registry, name, &ext_idle_notifier_v1_interface, 1));
    else if (!globals->kde_idle && std::strcmp(interface, org_kde_kwin_idle_interface.name) == 0)
        globals->kde_idle =
            static_cast<org_kde_kwin_idle*>(wl_registry_bind(registry, name, &org_kde_kwin_idle_interface, 1));
}

// A removal is ignored: the registry lives only through the bind round trip.
void on_global_remove(void*, wl_registry*, std::uint32_t) {}

constexpr wl_registry_listener REGISTRY_LISTENER{.global = on_global, .global_remove = on_global_remove};

// Binds the idle globals once, at start-up, on a queue of its own: the
// round trip dispatches none of GDK's events. The bound objects then move to
// the default queue, which GDK dispatches from the event loop.
IdleGlobals bind_idle_globals(wl_display* display) {
    IdleGlobals globals;
    wl_event_queue* queue = wl_display_create_queue(display);
    // The wrapper gives the registry the private queue without changing the queue of GDK's
    // display; the registry keeps that queue after the wrapper goes.
    auto* wrapped = static_cast<wl_display*>(wl_proxy_create_wrapper(display));
    wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(wrapped), queue);
    wl_registry* registry = wl_display_get_registry(wrapped);
    wl_proxy_wrapper_destroy(wrapped);
    wl_registry_add_listener(registry, &REGISTRY_LISTENER, &globals);
    // Every global reaches on_global during this round trip. The registry is destroyed before the
    // local `globals`, its listener data, goes out of scope.
    wl_display_roundtrip_queue(display, queue);
    wl_registry_destroy(registry);
    // Bound objects inherit the private queue; they are moved to the default queue (nullptr)
    // before it is destroyed, so their events go through GDK.
    for (void* bound : {static_cast<void*>(globals.notifier), static_cast<void*>(globals.kde_idle)})
        if (bound) wl_proxy_set_queue(static_cast<wl_proxy*>(bound), nullptr);
    wl_event_queue_destroy(queue);
    return globals;
}

// The idle notice is stamped with the monotonic time at which it is handled.
void on_idle(void* data) { static_cast<NotifiedIdleTime*>(data)->idled(monotonic_ms()); }
void on_resumed(void* data) { static_cast<NotifiedIdleTime*>(data)->resumed(); }

void on_ext_idled(void* data, ext_idle_notification_v1*) { on_idle(data); }
void on_ext_resumed(void* data, ext_idle_notification_v1*) { on_resumed(data); }
constexpr ext_idle_notification_v1_listener EXT_LISTENER{.idled = on_ext_idled, .resumed = on_ext_resumed};

void on_kde_idle(void* data, org_kde_kwin_idle_timeout*) { on_idle(data); }
void on_kde_resumed(void* data, org_kde_kwin_idle_timeout*) { on_resumed(data); }
constexpr org_kde_kwin_idle_timeout_listener KDE_LISTENER{.idle = on_kde_idle, .resumed = on_kde_resumed};

class WaylandIdleClock final : public IdleClock {
public:
    explicit WaylandIdleClock(GdkDisplay* display) {
        // Leaves every proxy null, so each query fails.
        if (!display || !GDK_IS_WAYLAND_DISPLAY(display)) return;
        GdkSeat* seat = gdk_display_get_default_seat(display);
        wl_seat* seat_proxy = seat ? gdk_wayland_seat_get_wl_seat(seat) : nullptr;
        if (!seat_proxy) return;
        m_globals = bind_idle_globals(gdk_wayland_display_get_wl_display(display));
        // Only one notice is made: ext when the compositor offers it, else the KDE one.
        if (m_globals.notifier) {
            m_ext_notice = ext_idle_notifier_v1_get_idle_notification(
                m_globals.notifier, static_cast<std::uint32_t>(NOTICE_TIMEOUT.count()), seat_proxy);
            // &m_idle stays valid because the clock cannot be copied and lives where make_unique
            // placed it.
            ext_idle_notification_v1_add_listener(m_ext_notice, &EXT_LISTENER, &m_idle);
        } else if (m_globals.kde_idle) {
            m_kde_notice = org_kde_kwin_idle_get_idle_timeout(m_globals.kde_idle, seat_proxy,
                                                              static_cast<std::uint32_t>(NOTICE_TIMEOUT.count()));
            org_kde_kwin_idle_timeout_add_listener(m_kde_notice, &KDE_LISTENER, &m_idle);
        }
    }

    // Notifications are destroyed before the globals that made them.
    ~WaylandIdleClock() override {
        if (m_ext_notice) ext_idle_notification_v1_destroy(m_ext_notice);
        if (m_kde_notice) org_kde_kwin_idle_timeout_release(m_kde_notice);
        if (m_globals.notifier) ext_idle_notifier_v1_destroy(m_globals.notifier);
        if (m_globals.kde_idle) org_kde_kwin_idle_destroy(m_globals.kde_idle);
    }

    WaylandIdleClock(const WaylandIdleClock&) = delete;
    WaylandIdleClock& operator=(const WaylandIdleClock&) = delete;

    std::optional<IdleTicks> query() override {
        if (!m_ext_notice && !m_kde_notice) return std::nullopt;
        // Fails when no notice exists; otherwise NotifiedIdleTime's idle time at the current
        // moment becomes ticks.
        return ticks_for_idle_ms(m_idle.idle_ms(monotonic_ms()));
    }

private:
    // Built with the same timeout that was asked of the compositor.
    NotifiedIdleTime m_idle{NOTICE_TIMEOUT};
    IdleGlobals m_globals;
    ext_idle_notification_v1* m_ext_notice = nullptr;
    org_kde_kwin_idle_timeout* m_kde_notice = nullptr;
};

}  // namespace

std::unique_ptr<IdleClock> make_wayland_idle_clock(GdkDisplay* display) {
    return std::make_unique<WaylandIdleClock>(display);
}

}  // namespace quelm::linux_shell
