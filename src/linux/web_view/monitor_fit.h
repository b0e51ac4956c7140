#pragma once

#include <gtk/gtk.h>

#include "config/window_settings.h"

namespace quelm::linux_shell {

// Sizes and places the window from its settings within the work area of the
// monitor it opens on, and keeps it within the work area of the monitor it
// is on when that monitor, its resolution or the window's monitor changes.
// Call before the window is first shown; it takes the place of the
// toolkit's own centring.
void fit_window_to_monitor(GtkWindow* window, const WindowSettings& settings);

}  // namespace quelm::linux_shell
