#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ports/app_handle.h"
#include "ports/window_port.h"

namespace quelm {

inline constexpr std::string_view MAIN_TRAY_ID = "main-tray";
inline constexpr std::string_view MAIN_TRAY_NOT_FOUND = "main-tray not found";

// The page's tray and taskbar commands. Main thread; every window operation
// acts on the calling window. A failed step leaves the previous picture, bar
// or request in place.

// Switches "main-tray" between the default and the unread picture, decoded
// anew on every call.
Status set_tray_unread(AppHandle& app, bool has_unread);

// Closes the calling web view's developer tools when they are open, else
// opens them. Never fails.
void toggle_devtools(WindowPort& window);

// count 0 or no png_b64 clears the badge (png_b64 is not looked at then);
// otherwise png_b64 is strict base64 of a PNG that becomes the badge.
Status set_taskbar_badge(WindowPort& window, std::uint32_t count, const std::optional<std::string>& png_b64);

// A full bar in the error state while there is something unread; none otherwise.
Status set_taskbar_unread_alert(WindowPort& window, bool has_unread);

// Starts (informational) or stops the window's attention request.
Status set_taskbar_unread_attention(WindowPort& window, bool active);

}  // namespace quelm
