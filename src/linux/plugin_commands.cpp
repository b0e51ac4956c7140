/*
 * Answers the page's plugin commands from a fixed table that maps each command name to a body.
 * handle_plugin_command looks the command up, runs the matching body, and reports that it took the
 * call; each body answers through the call's responder. A command missing from the table but under
 * one of the known plugin prefixes is still taken and answered with an error text. Only commands
 * of plugins outside that list are left to the caller.
 */
#include "linux/plugin_commands.h"

#include <map>
#include <string>

#include "config/app_context.h"
#include "base/format_text.h"
#include "linux/desktop_entries.h"
#include "linux/linux_app.h"
#include "shell/external_links.h"

namespace quelm::linux_shell {
namespace {

using PluginBody = void (*)(LinuxApp&, PageCall&);

// Hands the JSON value, or the error text as an unexpected, to the call's responder; each body
// below calls this once.
void answer(PageCall& call, Result<nlohmann::json> result) { call.responder->resolve(std::move(result)); }

// Takes the launch arguments of the first plugin named "autostart"; with no such plugin, the
// autostart entry gets no extra arguments.
std::vector<std::string> autostart_args(const LinuxApp& app) {
    for (const auto& plugin : app.builder().plugins())
        if (plugin.name == "autostart") return plugin.launch_args;
    return {};
}

const std::map<std::string, PluginBody, std::less<>>& plugin_bodies() {
    // Built once on first use; the std::less<> comparator lets find take any string-like key
    // without building a std::string.
    static const std::map<std::string, PluginBody, std::less<>> bodies = {
        {"plugin:app|name", [](LinuxApp& app, PageCall& call) { answer(call, app.context().config.appName); }},
        {"plugin:app|version", [](LinuxApp& app, PageCall& call) { answer(call, app.context().config.appVersion); }},
        {"plugin:app|identifier", [](LinuxApp& app, PageCall& call) { answer(call, app.context().config.appId); }},
        {"plugin:app|quelm_shell_version", [](LinuxApp&, PageCall& call) { answer(call, "1.0.0"); }},
        {"plugin:app|bundle_type", [](LinuxApp&, PageCall& call) { answer(call, nullptr); }},
        {"plugin:autostart|enable",
         [](LinuxApp& app, PageCall& call) {
             Status done = enable_autostart(app.context().config.appId, app.executable_path(), autostart_args(app));
             // Status is true on success, and success answers null; a failure passes its error
             // text on as the call's error.
             answer(call, done ? Result<nlohmann::json>(nullptr) : std::unexpected(done.error()));
         }},
        {"plugin:autostart|disable",
         [](LinuxApp& app, PageCall& call) {
             Status done = disable_autostart(app.context().config.appId);
             answer(call, done ? Result<nlohmann::json>(nullptr) : std::unexpected(done.error()));
         }},
        {"plugin:autostart|is_enabled",
         [](LinuxApp& app, PageCall& call) { answer(call, autostart_enabled(app.context().config.appId)); }},
        {"plugin:deep-link|get_current",
         [](LinuxApp& app, PageCall& call) {
             auto link = app.current_deep_link();
             // A current link L is answered as the one-element array [L]; with no link the answer
             // is null.
             answer(call, link ? nlohmann::json::array({*link}) : nlohmann::json(nullptr));
         }},
        {"plugin:notification|is_permission_granted", [](LinuxApp&, PageCall& call) { answer(call, true); }},
        {"plugin:notification|permission_state", [](LinuxApp&, PageCall& call) { answer(call, "granted"); }},
        {"plugin:notification|request_permission", [](LinuxApp&, PageCall& call) { answer(call, "granted"); }},
        {"plugin:shell|open",
         [](LinuxApp& app, PageCall& call) { answer(call, open_external_link(app.links(), call.payload)); }},
    };
    return bodies;
}

// The plugins whose other commands exist but are not provided here.
bool names_known_plugin(std::string_view command) {
    // The plugins whose prefix is recognised even for commands the table above lacks.
    for (std::string_view plugin : {"app", "autostart", "deep-link", "dialog", "event", "image", "menu",
                                    "notification", "path", "resources", "shell", "tray", "updater", "webview",
                                    "window"}) {
        std::string prefix = "plugin:" + std::string(plugin) + "|";
        // The size check needs a command after the bar: "plugin:shell|" alone matches no prefix,
        // while "plugin:shell|execute" does.
        if (command.starts_with(prefix) && command.size() > prefix.size()) return true;
    }
    return false;
}

}  // namespace

bool handle_plugin_command(LinuxApp& app, PageCall& call) {
    auto it = plugin_bodies().find(call.command);
    if (it != plugin_bodies().end()) {
        it->second(app, call);
        return true;
    }
    // The table is searched first, so a known plugin's provided commands never reach this error.
    // For example, "plugin:dialog|open" is not in the table but has a known prefix, so it gets the
    // error answer below.
    if (!names_known_plugin(call.command)) return false;
    answer(call, std::unexpected(format_text("{} is not available in this desktop client", call.command)));
    return true;
}

}  // namespace quelm::linux_shell
