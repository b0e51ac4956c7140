#pragma once

#include <gdk/gdk.h>

#include <memory>

#include "ports/idle_clock.h"

namespace quelm::linux_shell {

// The user's idle time from the compositor's idle notices on a Wayland
// display of GDK: ext_idle_notifier_v1 (KWin, newer wlroots), else
// org_kde_kwin_idle (KWin, sway 1.7). The notices arrive through GDK's own
// dispatch on the event loop; any thread may ask. Without either protocol
// (mutter, or an X11 display) every query fails (std::nullopt).
std::unique_ptr<IdleClock> make_wayland_idle_clock(GdkDisplay* display);

}  // namespace quelm::linux_shell
