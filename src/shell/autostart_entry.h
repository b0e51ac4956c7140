#pragma once

#include <string_view>

namespace quelm {

// Whether the desktop starts an autostart entry of this text at sign-in: not
// when it has no [Desktop Entry] group, nor when a startup-settings tool
// turned it off there with Hidden=true or X-GNOME-Autostart-enabled=false.
bool autostart_entry_is_on(std::string_view text);

}  // namespace quelm
