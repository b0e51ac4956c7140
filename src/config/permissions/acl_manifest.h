#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace quelm {

// One permission over one command: an "allow-" entry lists the command in
// allowedCommands, a "deny-" entry in deniedCommands. The list an entry does
// not use is empty, never absent.
struct PermissionEntry {
    std::string identifier;
    std::vector<std::string> allowedCommands;
    std::vector<std::string> deniedCommands;
    std::optional<std::string> description;
    std::optional<std::vector<nlohmann::json>> allowedScopes;
    std::optional<std::vector<nlohmann::json>> deniedScopes;
    std::optional<std::vector<std::string>> platforms;
    std::optional<std::uint64_t> version;

    bool operator==(const PermissionEntry&) const = default;
};

struct PermissionSet {
    std::string identifier;
    std::string description;           // present, and empty in every set here
    std::vector<std::string> members;  // stored order, not sorted

    bool operator==(const PermissionSet&) const = default;
};

struct AclManifest {
    std::optional<PermissionSet> defaultSet;
    std::map<std::string, PermissionEntry> permissions;  // byte order of identifier
    std::map<std::string, PermissionSet> furtherSets;
    std::optional<nlohmann::json> scopeSchema;

    bool operator==(const AclManifest&) const = default;
};

// Manifest key -> manifest; std::less<std::string> compares bytes as
// unsigned, so "core" sorts before "core:app".
using AclManifestTable = std::map<std::string, AclManifest>;

// "set-title" -> "set_title": command lists and command keys join a
// command's words with "_", permission identifiers with "-".
std::string command_form(std::string_view dash_form);

// The manifest of a family whose entries follow the plain rule: for each
// command an "allow-" and a "deny-" entry over that command alone.
// `commands` are in the "-" form, `default_members` in stored order.
AclManifest make_paired_manifest(std::initializer_list<std::string_view> commands,
                                 std::initializer_list<std::string_view> default_members);

// The 16 manifests of the shell and its plugins.
AclManifestTable build_acl_manifest_table();

// The per-family manifests, one maker for each manifest key.
AclManifest make_core_manifest();
AclManifest make_core_app_manifest();
AclManifest make_core_event_manifest();
AclManifest make_core_image_manifest();
AclManifest make_core_menu_manifest();
AclManifest make_core_path_manifest();
AclManifest make_core_resources_manifest();
AclManifest make_core_tray_manifest();
AclManifest make_core_webview_manifest();
AclManifest make_core_window_manifest();
AclManifest make_autostart_manifest();
AclManifest make_updater_manifest();
AclManifest make_deep_link_manifest();
AclManifest make_dialog_manifest();
AclManifest make_shell_manifest();
AclManifest make_notification_manifest();

}  // namespace quelm
