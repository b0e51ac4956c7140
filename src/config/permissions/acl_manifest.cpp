#include "config/permissions/acl_manifest.h"

#include <algorithm>

namespace quelm {

std::string command_form(std::string_view dash_form) {
    std::string out(dash_form);
    std::replace(out.begin(), out.end(), '-', '_');
    return out;
}

namespace {

PermissionEntry make_entry(std::string identifier, std::string command, bool allow) {
    PermissionEntry entry;
    entry.identifier = std::move(identifier);
    (allow ? entry.allowedCommands : entry.deniedCommands).push_back(std::move(command));
    return entry;
}

void insert_entries(AclManifest& manifest, std::initializer_list<std::string_view> commands, bool allow) {
    const std::string_view prefix = allow ? "allow-" : "deny-";
    for (std::string_view command : commands) {
        std::string identifier = std::string(prefix) + std::string(command);
        manifest.permissions.emplace(identifier, make_entry(identifier, command_form(command), allow));
    }
}

}  // namespace

AclManifest make_paired_manifest(std::initializer_list<std::string_view> commands,
                                 std::initializer_list<std::string_view> default_members) {
    AclManifest manifest;
    manifest.defaultSet = PermissionSet{"default", "", {default_members.begin(), default_members.end()}};
    // Ascending identifier order: every "allow-" entry sorts before every "deny-" one.
    insert_entries(manifest, commands, true);
    insert_entries(manifest, commands, false);
    return manifest;
}

AclManifest make_core_manifest() {
    AclManifest manifest;
    manifest.defaultSet = PermissionSet{"default", "",
                                        {"core:path:default", "core:event:default", "core:window:default",
                                         "core:webview:default", "core:app:default", "core:image:default",
                                         "core:resources:default", "core:menu:default", "core:tray:default"}};
    return manifest;
}

AclManifestTable build_acl_manifest_table() {
    AclManifestTable table;
    table.emplace("autostart", make_autostart_manifest());
    table.emplace("core", make_core_manifest());
    table.emplace("core:app", make_core_app_manifest());
    table.emplace("core:event", make_core_event_manifest());
    table.emplace("core:image", make_core_image_manifest());
    table.emplace("core:menu", make_core_menu_manifest());
    table.emplace("core:path", make_core_path_manifest());
    table.emplace("core:resources", make_core_resources_manifest());
    table.emplace("core:tray", make_core_tray_manifest());
    table.emplace("core:webview", make_core_webview_manifest());
    table.emplace("core:window", make_core_window_manifest());
    table.emplace("deep-link", make_deep_link_manifest());
    table.emplace("dialog", make_dialog_manifest());
    table.emplace("notification", make_notification_manifest());
    table.emplace("shell", make_shell_manifest());
    table.emplace("updater", make_updater_manifest());
    return table;
}

}  // namespace quelm
