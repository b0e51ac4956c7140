#pragma once

#include <memory>

#include "ports/platform_ports.h"

namespace quelm::linux_shell {

// The Linux adapters of the platform ports, made once on the main thread
// after GTK is up.
struct PlatformServices {
    PlatformServices();
    ~PlatformServices();

    std::unique_ptr<KnownFolders> known_folders;
    // Before the notifier, which plays through it.
    std::unique_ptr<SoundPlayer> sound;
    std::unique_ptr<Notifier> notifier;
    std::unique_ptr<FileManager> file_manager;
    std::unique_ptr<HttpClient> http;
    std::unique_ptr<ClipboardPort> clipboard;
    std::unique_ptr<FolderPicker> folder_picker;
    std::unique_ptr<SidecarLauncher> sidecars;
    std::unique_ptr<IdleClock> idle_clock;
    std::unique_ptr<LinkOpener> links;
};

std::unique_ptr<PlatformServices> make_platform_services();

}  // namespace quelm::linux_shell
