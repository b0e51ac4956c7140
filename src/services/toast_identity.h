#pragma once

#include <string_view>

#include "ports/app_handle.h"
#include "base/status.h"

namespace quelm {

// The name this desktop shows for the client's notifications: the product
// word, not read from the configuration.
inline constexpr std::string_view TOAST_DISPLAY_NAME = "quelm";
inline constexpr std::string_view TOAST_ICON_FILE_NAME = "quelm-toast-icon.ico";

// Writes the notifications' icon into the local data folder (at every start)
// and registers the display name and that icon with the desktop. Main thread.
Status register_toast_identity(AppHandle& app);

}  // namespace quelm
