#pragma once

#include <string>
#include <vector>

#include "ports/desktop_shell.h"

namespace quelm {

// The desktop shell's plugins with the options the client starts them with.
Plugin init_single_instance_plugin(SecondInstanceCallback callback);
Plugin init_shell_plugin();
Plugin init_dialog_plugin();
Plugin init_notification_plugin();
Plugin new_updater_plugin();
Plugin init_autostart_plugin(std::vector<std::string> launch_args);
Plugin init_deep_link_plugin();

}  // namespace quelm
