#pragma once
#include <memory>
namespace quelm { class HttpClient{public: virtual ~HttpClient()=default;}; class ClipboardPort{public: virtual ~ClipboardPort()=default;}; class FolderPicker{public: virtual ~FolderPicker()=default;}; class KnownFolders; }
#include "platform/known_folders.h"
namespace quelm::linux_shell { inline std::unique_ptr<HttpClient> make_curl_http_client() { return nullptr; } inline std::unique_ptr<ClipboardPort> make_gtk_clipboard() { return nullptr; } inline std::unique_ptr<FolderPicker> make_gtk_folder_picker() { return nullptr; } inline std::unique_ptr<KnownFolders> make_xdg_known_folders() { return nullptr; } }
