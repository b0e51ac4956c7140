/*
 * Answers the shell plugins' page commands inside the client. PluginCommands::handle looks the
 * command up in a fixed table of plugin bodies. Each body gets a PluginDesktop, built per call
 * from the object's autostart, link opener and autostart arguments, together with the call itself.
 * The body's result, value or error, becomes the call's only answer. Commands of a listed plugin
 * that have no body get an error saying they are unavailable, and anything else is left to the
 * caller as unknown.
 */
#include "shell/plugin_commands.h"

#include <array>
#include <map>
#include <string_view>

#include "base/format_text.h"
#include "config/app_context.h"
#include "config/build_settings.h"
#include "shell/deep_links.h"
#include "shell/external_links.h"

namespace quelm {
namespace {

// Returned as the answer to plugin:app|quelm_shell_version.
constexpr char SHELL_VERSION[] = "1.0.0";

// Holds references only, so it lives just for the one body call it is built for.
struct PluginDesktop {
    Autostart& autostart;
    LinkOpener& links;
    const std::vector<std::string>& autostart_args;
};

using PluginBody = Result<nlohmann::json> (*)(const PluginDesktop&, PageCall&);

// A successful status answers null, and a failed one passes its error text through.
Result<nlohmann::json> null_or_error(const Status& status) {
    if (!status) return std::unexpected(status.error());
    return nullptr;
}

// The process plugin starts only programs that a shell scope allows, and no
// scope of this client names any: a page can run nothing through it.
Result<nlohmann::json> refuse_unscoped_program(const PluginDesktop&, PageCall& call) {
    // The name is used only in the error text; a missing or non-string "program" shows as empty
    // quotes.
    std::string program;
    if (call.payload.is_object()) {
        auto it = call.payload.find("program");
        if (it != call.payload.end() && it->is_string()) program = it->get<std::string>();
    }
    return std::unexpected(format_text("program \"{}\" is not allowed by the configured shell scope", program));
}

const std::map<std::string, PluginBody, std::less<>>& plugin_bodies() {
    using Answer = Result<nlohmann::json>;
    // Built once on first use; the transparent comparator lets find take the command without
    // building a key.
    static const std::map<std::string, PluginBody, std::less<>> bodies = {
        {"plugin:app|name",
         [](const PluginDesktop&, PageCall& call) -> Answer { return call.app->context().config.appName; }},
        {"plugin:app|version",
         [](const PluginDesktop&, PageCall& call) -> Answer { return call.app->context().config.appVersion; }},
        {"plugin:app|identifier",
         [](const PluginDesktop&, PageCall& call) -> Answer { return call.app->context().config.appId; }},
        {"plugin:app|quelm_shell_version", [](const PluginDesktop&, PageCall&) -> Answer { return SHELL_VERSION; }},
        {"plugin:app|bundle_type",
         [](const PluginDesktop&, PageCall&) -> Answer { return bundle_type_answer(build_settings::bundle_type); }},
        {"plugin:autostart|enable",
         [](const PluginDesktop& desktop, PageCall&) {
             // Enabling passes the stored arguments, so the desktop later starts the client with
             // them.
             return null_or_error(desktop.autostart.enable(desktop.autostart_args));
         }},
        {"plugin:autostart|disable",
         [](const PluginDesktop& desktop, PageCall&) { return null_or_error(desktop.autostart.disable()); }},
        {"plugin:autostart|is_enabled",
         [](const PluginDesktop& desktop, PageCall&) -> Answer { return desktop.autostart.is_enabled(); }},
        {"plugin:deep-link|get_current",
         [](const PluginDesktop&, PageCall& call) -> Answer {
             // Only the first deep link among the process arguments is answered, as a one-element
             // array; none answers null.
             auto links = deep_link_arguments(call.app->process_args());
             if (links.empty()) return nullptr;
             return nlohmann::json::array({links.front()});
         }},
        {"plugin:notification|is_permission_granted", [](const PluginDesktop&, PageCall&) -> Answer { return true; }},
        {"plugin:notification|permission_state", [](const PluginDesktop&, PageCall&) -> Answer { return "granted"; }},
        {"plugin:notification|request_permission",
         [](const PluginDesktop&, PageCall&) -> Answer { return "granted"; }},
        {"plugin:shell|open",
         [](const PluginDesktop& desktop, PageCall& call) { return open_external_link(desktop.links, call.payload); }},
        {"plugin:shell|execute", refuse_unscoped_program},
        {"plugin:shell|spawn", refuse_unscoped_program},
    };
    // The table has no entry for dialog, event, image, menu, path, resources, tray, updater,
    // webview or window; their commands answer as unavailable.
    return bodies;
}

// The plugins whose other commands exist but are not provided here.
bool names_known_plugin(std::string_view command) {
    // Fifteen plugin names; a command of one of them without a table entry gets the "not
    // available" answer.
    static constexpr std::array<std::string_view, 15> PLUGINS = {
        "app",  "autostart", "deep-link", "dialog",  "event",   "image",   "menu",  "notification",
        "path", "resources", "shell",     "tray",    "updater", "webview", "window",
    };
    for (std::string_view plugin : PLUGINS) {
        std::string prefix = format_text("plugin:{}|", plugin);
        // A bare prefix such as "plugin:app|" names no command and counts as unknown.
        if (command.starts_with(prefix) && command.size() > prefix.size()) return true;
    }
    return false;
}

}  // namespace

PluginCommands::PluginCommands(std::shared_ptr<Autostart> autostart, LinkOpener& links,
                               std::vector<std::string> autostart_args)
    : m_autostart(std::move(autostart)), m_links(&links), m_autostart_args(std::move(autostart_args)) {}

bool PluginCommands::handle(PageCall& call) const {
    auto it = plugin_bodies().find(call.command);
    if (it != plugin_bodies().end()) {
        // Every table hit is answered here, so handle returning true always means the call was
        // answered.
        call.responder->resolve(it->second(PluginDesktop{*m_autostart, *m_links, m_autostart_args}, call));
        return true;
    }
    // False leaves the "not found" answer to the caller.
    if (!names_known_plugin(call.command)) return false;
    call.responder->resolve(std::unexpected(format_text("{} is not available in this desktop client", call.command)));
    return true;
}

nlohmann::json bundle_type_answer(std::string_view bundle_type) {
    // An empty build setting means no installer package, so the answer is null.
    if (bundle_type.empty()) return nullptr;
    return std::string(bundle_type);
}

std::vector<std::string> autostart_launch_args(const std::vector<Plugin>& plugins) {
    // The first plugin named "autostart" supplies the arguments.
    for (const auto& plugin : plugins)
        if (plugin.name == "autostart") return plugin.launch_args;
    return {};
}

}  // namespace quelm
