#pragma once

#include <memory>

#include "ports/notifier.h"

namespace quelm {
class SoundPlayer;
}

namespace quelm::linux_shell {

// Notifications over the session bus (org.freedesktop.Notifications). Make it
// on the main thread before the main loop runs: it listens to the bus, and
// answers every show, on the default main context, never waiting for the
// server. Each notification names the client's icon. When the server plays no sounds, a toast that asks
// for the desktop's notification sound gets it from `sound`, which must
// outlive the notifier.
std::unique_ptr<Notifier> make_linux_notifier(SoundPlayer& sound);

}  // namespace quelm::linux_shell
