#pragma once

#include <gtk/gtk.h>

#include <memory>

#include "ports/app_handle.h"

namespace quelm::linux_shell {

// The application's own actions, which GApplication exports on the session
// bus (org.gtk.Actions at its object path): "quit", which GNOME Shell's
// "Quit" for the app activates, runs the tray's quit handshake, so the
// client can be ended where no tray host exists.
void install_app_actions(GtkApplication* gtk_app, std::weak_ptr<AppHandle> app);

}  // namespace quelm::linux_shell
