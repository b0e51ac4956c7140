#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "linux/app/linux_app.h"
#include "linux/bridge/app_scheme.h"
#include "linux/desktop/xdg_autostart.h"
#include "shell/launch_app.h"
#include "shell/page_calls.h"
#include "shell/plugin_commands.h"

namespace {

using quelm::linux_shell::LinuxApp;

// Where the pages' calls go: the client's own commands, and the shell
// plugins' commands over the desktop's autostart entry and link opener.
quelm::PageCallRoutes page_call_routes(LinuxApp& app) {
    return quelm::PageCallRoutes{
        .client_commands = app.builder().command_handler(),
        .plugin_commands = quelm::PluginCommands(
            std::make_shared<quelm::linux_shell::XdgAutostart>(app.context().config.appId, app.executable_path()),
            app.links(), quelm::autostart_launch_args(app.builder().plugins())),
        .is_app_page = quelm::linux_shell::is_app_page_url,
    };
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    if (args.empty()) args.emplace_back("quelm");
    quelm::program_entry([&args](quelm::AppBuilder builder, quelm::AppContext context) {
        return quelm::linux_shell::run_app(std::move(builder), std::move(context), std::move(args), page_call_routes);
    });
    return 0;
}
