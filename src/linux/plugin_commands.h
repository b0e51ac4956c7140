#pragma once

#include "ports/desktop_shell.h"

namespace quelm::linux_shell {

class LinuxApp;

// Commands of the shell's own plugins ("plugin:NAME|command"). Returns false
// for a command no plugin has; a known command that this desktop does not
// provide is answered with an error text saying so.
bool handle_plugin_command(LinuxApp& app, PageCall& call);

}  // namespace quelm::linux_shell
