// wayland_user_activity: tells the compositor on $WAYLAND_DISPLAY that the
// user is there, through org_kde_kwin_idle's simulate_user_activity, which
// KWin counts as input for every idle notice. KWin's virtual backend takes
// no virtual keyboard, so tests stand in for a key with this. Exits 0 once
// the compositor has the request, 1 when it offers no such protocol.
#include <wayland-client.h>

#include <cstdint>
#include <cstdio>
#include <string_view>

#include "kde-idle-client-protocol.h"

namespace {

struct Globals {
    org_kde_kwin_idle* idle = nullptr;
    wl_seat* seat = nullptr;
};

void on_global(void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t) {
    auto& globals = *static_cast<Globals*>(data);
    if (std::string_view(interface) == org_kde_kwin_idle_interface.name && !globals.idle)
        globals.idle = static_cast<org_kde_kwin_idle*>(wl_registry_bind(registry, name, &org_kde_kwin_idle_interface, 1));
    else if (std::string_view(interface) == wl_seat_interface.name && !globals.seat)
        globals.seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
}

void on_global_remove(void*, wl_registry*, std::uint32_t) {}

}  // namespace

int main() {
    wl_display* display = wl_display_connect(nullptr);
    if (!display) {
        std::fprintf(stderr, "wayland_user_activity: no compositor on WAYLAND_DISPLAY\n");
        return 1;
    }
    Globals globals;
    wl_registry* registry = wl_display_get_registry(display);
    const wl_registry_listener listener{.global = on_global, .global_remove = on_global_remove};
    wl_registry_add_listener(registry, &listener, &globals);
    wl_display_roundtrip(display);
    if (!globals.idle || !globals.seat) {
        std::fprintf(stderr, "wayland_user_activity: the compositor offers no org_kde_kwin_idle or seat\n");
        wl_display_disconnect(display);
        return 1;
    }
    auto* timeout = org_kde_kwin_idle_get_idle_timeout(globals.idle, globals.seat, 60'000);
    org_kde_kwin_idle_timeout_simulate_user_activity(timeout);
    org_kde_kwin_idle_timeout_release(timeout);
    // The compositor has handled the request once it answers the next round trip.
    int sent = wl_display_roundtrip(display);
    wl_display_disconnect(display);
    return sent < 0 ? 1 : 0;
}
