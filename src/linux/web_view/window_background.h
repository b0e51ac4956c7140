#pragma once

#include <gtk/gtk.h>

#include "config/window_settings.h"

namespace quelm::linux_shell {

// Gives the window under its web view the page's colour: it is what shows
// before the first page is painted, and at the edges while it resizes.
void paint_window_background(GtkWidget* window, const Rgba8& color);

}  // namespace quelm::linux_shell
