#pragma once

#include <memory>

#include "ports/idle_clock.h"

namespace quelm::linux_shell {

// The user's idle time from the X server's screen-saver extension, on an X
// connection of its own that is opened here (so any thread may ask; calls are
// serialised; query_async waits for the server on a worker thread). Without a
// display or the extension every query fails (std::nullopt).
std::unique_ptr<IdleClock> make_xss_idle_clock();

}  // namespace quelm::linux_shell
