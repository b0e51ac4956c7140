#include "config/permissions/acl_manifest.h"

namespace quelm {

// "ask" and "confirm" are message boxes with other buttons: their
// permissions govern the one command "message", and no command of their own
// exists.
AclManifest make_dialog_manifest() {
    AclManifest manifest;
    manifest.defaultSet = PermissionSet{"default", "", {"allow-message", "allow-save", "allow-open"}};
    struct Row {
        std::string_view identifier;
        std::string_view command;
        bool allow;
    };
    static constexpr Row rows[] = {
        {"allow-ask", "message", true},      {"allow-confirm", "message", true}, {"allow-message", "message", true},
        {"allow-open", "open", true},        {"allow-save", "save", true},       {"deny-ask", "message", false},
        {"deny-confirm", "message", false},  {"deny-message", "message", false}, {"deny-open", "open", false},
        {"deny-save", "save", false},
    };
    for (const Row& row : rows) {
        PermissionEntry entry;
        entry.identifier = std::string(row.identifier);
        (row.allow ? entry.allowedCommands : entry.deniedCommands).emplace_back(row.command);
        manifest.permissions.emplace(std::string(row.identifier), std::move(entry));
    }
    return manifest;
}

AclManifest make_shell_manifest() {
    return make_paired_manifest({"execute", "kill", "open", "spawn", "stdin-write"}, {"allow-open"});
}

AclManifest make_deep_link_manifest() {
    return make_paired_manifest({"get-current", "is-registered", "register", "unregister"}, {"allow-get-current"});
}

}  // namespace quelm
