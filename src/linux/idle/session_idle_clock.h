#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "ports/idle_clock.h"

namespace quelm::linux_shell {

// A clock's ticks when the session says how long ago the last input was.
IdleTicks ticks_for_idle_ms(std::uint64_t idle_ms);

// GNOME's idle counter (org.gnome.Mutter.IdleMonitor, GetIdletime on its
// core monitor) on the session bus. Fails when nobody owns the name.
std::unique_ptr<IdleClock> make_mutter_idle_clock();
// The session's org.freedesktop.ScreenSaver GetSessionIdleTime, as KDE
// Plasma offers it. GNOME's implementation refuses the call: a failure.
std::unique_ptr<IdleClock> make_screensaver_idle_clock();

// Asks the first of the sources, in order, that answers; the choice is made
// once (begun here, without waiting) and made again, within the same query,
// when the chosen source fails: a source that vanished from the bus gives way
// to the next one that answers. Fails only when no source answers.
std::unique_ptr<IdleClock> make_session_idle_clock(std::vector<std::unique_ptr<IdleClock>> sources);
// The desktop's sources: GNOME, then the Wayland compositor's idle notices,
// then KDE's session, then the X server's screen saver;
// readings asked while one is under way share it.
std::unique_ptr<IdleClock> make_session_idle_clock();

}  // namespace quelm::linux_shell
