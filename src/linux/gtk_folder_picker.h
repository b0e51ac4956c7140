#pragma once

#include <memory>

#include "ports/folder_picker.h"

namespace quelm::linux_shell {

// GtkFileChooserNative in select-folder mode; main thread.
std::unique_ptr<FolderPicker> make_gtk_folder_picker();

}  // namespace quelm::linux_shell
