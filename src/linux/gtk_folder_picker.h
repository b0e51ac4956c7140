#pragma once

#include <memory>

#include "ports/folder_picker.h"

namespace quelm::linux_shell {

// GtkFileChooserNative in select-folder mode; main thread.
std::unique_ptr<FolderPicker> make_gtk_folder_picker();

// GTK's file choosers go through the desktop portal only when GTK_USE_PORTAL
// says so, which GTK reads once, early: call this before GTK starts and
// before the client's own threads run. It sets the variable when the session
// bus has a portal running or starts one on demand, and leaves a value of
// the user's alone.
void use_portal_file_chooser_when_offered();

}  // namespace quelm::linux_shell
