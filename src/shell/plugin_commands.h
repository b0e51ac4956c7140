#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "ports/autostart.h"
#include "ports/desktop_shell.h"
#include "ports/link_opener.h"

namespace quelm {

// The commands of the shell's own plugins ("plugin:NAME|command") that this
// client answers itself; the desktop is reached only for autostart and for
// opening links. The link opener must outlive this.
class PluginCommands {
public:
    // autostart_args: what the client started at sign-in receives.
    PluginCommands(std::shared_ptr<Autostart> autostart, LinkOpener& links, std::vector<std::string> autostart_args);

    // False, without answering, for a command no plugin has. A plugin's
    // command that this client does not provide is answered with an error
    // text saying so.
    bool handle(PageCall& call) const;

private:
    std::shared_ptr<Autostart> m_autostart;
    LinkOpener* m_links;
    std::vector<std::string> m_autostart_args;
};

// What plugin:app|bundle_type answers for the build's installer package
// ("deb"): null for a build run where it was built.
nlohmann::json bundle_type_answer(std::string_view bundle_type);

// The arguments the autostart plugin was given, none without it.
std::vector<std::string> autostart_launch_args(const std::vector<Plugin>& plugins);

}  // namespace quelm
