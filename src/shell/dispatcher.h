#pragma once

#include <array>
#include <string_view>

#include "ports/desktop_shell.h"

namespace quelm {

// The client's own page commands, by the names the page sends, in the order
// of the dispatcher's command table (checked when it is compiled).
inline constexpr std::array<std::string_view, 17> PAGE_COMMAND_NAMES = {
    "show_toast",       "get_idle_ms",        "download_file",          "download_files",
    "set_tray_unread",  "toggle_devtools",    "transcode_video",        "cancel_transcode",
    "cache_avatar_png", "get_download_dir",   "set_taskbar_badge",      "reset_download_dir",
    "choose_download_dir", "copy_file_to_clipboard", "notify_presence_cleared", "set_taskbar_unread_alert",
    "set_taskbar_unread_attention",
};

// Routes a page call to its command. Returns false, without answering, for
// a name that is not one of the client's commands; every handled call gets
// exactly one answer (synchronous commands before this returns, the
// asynchronous ones from their task).
bool dispatch_page_command(PageCall& call);

}  // namespace quelm
