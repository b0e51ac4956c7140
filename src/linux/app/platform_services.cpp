/*
 * Builds the Linux adapter for each platform port into one PlatformServices bundle. The sound
 * player is made before the notifier because the notifier is handed a reference to it. Members are
 * destroyed in reverse declaration order, so the notifier goes before the sound player it plays
 * through.
 */
#include "linux/app/platform_services.h"

#include "linux/desktop/dbus_file_manager.h"
#include "linux/desktop/gtk_clipboard.h"
#include "linux/desktop/gtk_folder_picker.h"
#include "linux/desktop/portal_link_opener.h"
#include "linux/desktop/xdg_known_folders.h"
#include "linux/idle/session_idle_clock.h"
#include "linux/io/curl_http_client.h"
#include "linux/io/posix_sidecar_launcher.h"
#include "linux/notifications/canberra_sound_player.h"
#include "linux/notifications/dbus_notifier.h"

#include "ports/clipboard_port.h"
#include "ports/file_manager.h"
#include "ports/folder_picker.h"
#include "ports/http_client.h"
#include "ports/idle_clock.h"
#include "ports/known_folders.h"
#include "ports/link_opener.h"
#include "ports/notifier.h"
#include "ports/sidecar_process.h"
#include "ports/sound_player.h"

namespace quelm::linux_shell {

// Defined here, after the adapters' headers, so that each unique_ptr member is destroyed where its
// type is complete.
PlatformServices::PlatformServices() = default;
PlatformServices::~PlatformServices() = default;

std::unique_ptr<PlatformServices> make_platform_services() {
    auto services = std::make_unique<PlatformServices>();
    services->known_folders = make_xdg_known_folders();
    services->sound = make_linux_sound_player();
    services->notifier = make_linux_notifier(*services->sound);
    services->file_manager = make_linux_file_manager();
    services->http = make_curl_http_client();
    services->clipboard = make_gtk_clipboard();
    services->folder_picker = make_gtk_folder_picker();
    services->sidecars = make_linux_sidecar_launcher();
    services->idle_clock = make_session_idle_clock();
    services->links = make_portal_link_opener();
    return services;
}

}  // namespace quelm::linux_shell
