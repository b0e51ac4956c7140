#pragma once

#include <memory>

#include "ports/clipboard_port.h"
#include "ports/folder_picker.h"
#include "ports/http_client.h"
#include "ports/known_folders.h"

namespace quelm {

// libcurl; any thread.
std::unique_ptr<HttpClient> make_curl_http_client();
// GtkClipboard CLIPBOARD; main thread.
std::unique_ptr<ClipboardPort> make_gtk_clipboard();
// GtkFileChooserNative in select-folder mode; main thread.
std::unique_ptr<FolderPicker> make_gtk_folder_picker();
// The XDG base and user directories; any thread.
std::unique_ptr<KnownFolders> make_xdg_known_folders();

}  // namespace quelm
