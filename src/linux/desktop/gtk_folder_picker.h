#pragma once

#include <memory>

#include <gtk/gtk.h>

#include "ports/folder_picker.h"

namespace quelm::linux_shell {

// GtkFileChooserNative in select-folder mode; main thread.
std::unique_ptr<FolderPicker> make_gtk_folder_picker();

// GTK's file choosers go through the desktop portal only when GTK_USE_PORTAL
// says so, which GTK reads once, at the application's start-up. When the
// session bus has a portal running or starts one on demand, this sets the
// variable for that moment only: it is gone again once `app` has started, so
// that GIO's network code and the client's children never see it. A value
// of the user's is left alone. Call it before `app` registers.
void use_portal_file_chooser_when_offered(GtkApplication* app);

}  // namespace quelm::linux_shell
