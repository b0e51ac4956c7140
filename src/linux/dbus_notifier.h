#pragma once

#include <memory>

#include "ports/notifier.h"

namespace quelm::linux_shell {

// Notifications over the session bus (org.freedesktop.Notifications). Make it
// on the main thread before the main loop runs: it listens to the bus on the
// default main context.
std::unique_ptr<Notifier> make_linux_notifier();

}  // namespace quelm::linux_shell
