#pragma once

#include <string>
#include <vector>

#include "ports/app_handle.h"
#include "ports/tray_port.h"
#include "shell/tray_commands.h"

namespace quelm {

inline constexpr char AUTOSTART_FLAG[] = "--autostart";

// The setup step: runs once on the event-loop thread after window "main"
// exists. An error stops start-up.
Status setup_shell(const AppHandlePtr& app);

// The five items of the tray menu, the first showing the package version.
std::vector<TrayMenuItem> build_tray_menu(const std::string& version_text);

}  // namespace quelm
