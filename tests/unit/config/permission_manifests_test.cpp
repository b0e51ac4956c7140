#include <gtest/gtest.h>

#include <set>

#include "config/permissions/acl_manifest.h"

namespace quelm {
namespace {

const AclManifestTable& manifests() {
    static const AclManifestTable table = build_acl_manifest_table();
    return table;
}

TEST(PermissionManifests, SixteenManifestsInByteOrder) {
    std::vector<std::string> keys;
    for (const auto& [key, manifest] : manifests()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"autostart", "core", "core:app", "core:event", "core:image", "core:menu",
                                              "core:path", "core:resources", "core:tray", "core:webview",
                                              "core:window", "deep-link", "dialog", "notification", "shell",
                                              "updater"}));
}

TEST(PermissionManifests, CountsPerManifestAndInTotal) {
    struct Row {
        const char* key;
        std::size_t permissions, members;
    };
    const Row rows[] = {{"autostart", 6, 3},     {"core", 0, 9},        {"core:app", 28, 7},
                        {"core:event", 8, 4},    {"core:image", 10, 5}, {"core:menu", 44, 22},
                        {"core:path", 16, 8},    {"core:resources", 2, 1}, {"core:tray", 22, 11},
                        {"core:webview", 36, 4}, {"core:window", 152, 26}, {"deep-link", 8, 1},
                        {"dialog", 10, 3},       {"notification", 32, 16}, {"shell", 10, 1},
                        {"updater", 8, 4}};
    std::size_t entries = 0, members = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.key);
        const AclManifest& manifest = manifests().at(row.key);
        EXPECT_EQ(manifest.permissions.size(), row.permissions);
        ASSERT_TRUE(manifest.defaultSet);
        EXPECT_EQ(manifest.defaultSet->members.size(), row.members);
        entries += manifest.permissions.size();
        members += manifest.defaultSet->members.size();
    }
    EXPECT_EQ(entries, 392u);
    EXPECT_EQ(members, 125u);
}

// The shape every manifest shares: pairs of one-command entries stored under
// their identifiers, allow before deny, default sets of own allow-entries.
TEST(PermissionManifests, EveryManifestKeepsTheModelsInvariants) {
    for (const auto& [key, manifest] : manifests()) {
        SCOPED_TRACE(key);
        EXPECT_TRUE(manifest.furtherSets.empty());
        EXPECT_FALSE(manifest.scopeSchema);
        ASSERT_TRUE(manifest.defaultSet);
        EXPECT_EQ(manifest.defaultSet->identifier, "default");
        EXPECT_EQ(manifest.defaultSet->description, "");
        bool seen_deny = false;
        std::set<std::string> allow_names, deny_names;
        for (const auto& [identifier, entry] : manifest.permissions) {
            EXPECT_EQ(identifier, entry.identifier);
            EXPECT_EQ(identifier.find('_'), std::string::npos);
            EXPECT_FALSE(entry.description || entry.allowedScopes || entry.deniedScopes || entry.platforms ||
                         entry.version);
            bool allow = identifier.starts_with("allow-");
            ASSERT_TRUE(allow || identifier.starts_with("deny-")) << identifier;
            if (!allow) seen_deny = true;
            EXPECT_FALSE(allow && seen_deny) << "allow entry after a deny entry: " << identifier;
            const auto& used = allow ? entry.allowedCommands : entry.deniedCommands;
            const auto& unused = allow ? entry.deniedCommands : entry.allowedCommands;
            ASSERT_EQ(used.size(), 1u) << identifier;
            EXPECT_TRUE(unused.empty());
            std::string name = identifier.substr(allow ? 6 : 5);
            if (key != "dialog") {
                EXPECT_EQ(used[0], command_form(name));
            }
            (allow ? allow_names : deny_names).insert(name);
        }
        EXPECT_EQ(allow_names, deny_names);
        if (key == "core") continue;
        for (const std::string& member : manifest.defaultSet->members) {
            EXPECT_TRUE(member.starts_with("allow-")) << member;
            EXPECT_TRUE(manifest.permissions.contains(member)) << member;
        }
    }
}

TEST(PermissionManifests, CoreGathersTheNineShellDefaultSets) {
    const AclManifest& core = manifests().at("core");
    EXPECT_TRUE(core.permissions.empty());
    EXPECT_EQ(core.defaultSet->members,
              (std::vector<std::string>{"core:path:default", "core:event:default", "core:window:default",
                                        "core:webview:default", "core:app:default", "core:image:default",
                                        "core:resources:default", "core:menu:default", "core:tray:default"}));
}

TEST(PermissionManifests, DefaultSetsKeepTheirStoredOrder) {
    struct Row {
        const char* key;
        const char* first;
        const char* third;
        const char* last;
    };
    const Row rows[] = {
        {"autostart", "allow-enable", "allow-is-enabled", "allow-is-enabled"},
        {"core:app", "allow-version", "allow-quelm-shell-version", "allow-remove-listener"},
        {"core:event", "allow-listen", "allow-emit", "allow-emit-to"},
        {"core:image", "allow-new", "allow-from-path", "allow-size"},
        {"core:menu", "allow-new", "allow-prepend", "allow-set-icon"},
        {"core:path", "allow-resolve-directory", "allow-normalize", "allow-is-absolute"},
        {"core:tray", "allow-new", "allow-remove-by-id", "allow-set-show-menu-on-left-click"},
        {"core:webview", "allow-get-all-webviews", "allow-webview-size", "allow-internal-toggle-devtools"},
        {"core:window", "allow-get-all-windows", "allow-inner-position", "allow-internal-toggle-maximize"},
        {"dialog", "allow-message", "allow-open", "allow-open"},
        {"notification", "allow-is-permission-granted", "allow-notify", "allow-permission-state"},
        {"updater", "allow-check", "allow-install", "allow-download-and-install"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.key);
        const auto& members = manifests().at(row.key).defaultSet->members;
        EXPECT_EQ(members.front(), row.first);
        EXPECT_EQ(members.at(2), row.third);
        EXPECT_EQ(members.back(), row.last);
    }
}

TEST(PermissionManifests, EntriesStandInByteOrderOfTheirIdentifiers) {
    struct Row {
        const char* key;
        const char* first;
        const char* last;
        const char* before;  // comes right before `after`
        const char* after;
    };
    const Row rows[] = {
        {"core:window", "allow-available-monitors", "deny-unminimize", "allow-set-max-size", "allow-set-maximizable"},
        {"core:webview", "allow-clear-all-browsing-data", "deny-webview-size", "allow-create-webview",
         "allow-create-webview-window"},
        {"core:menu", "allow-append", "deny-text", "allow-remove", "allow-remove-at"},
        {"core:event", "allow-emit", "deny-unlisten", "allow-emit", "allow-emit-to"},
        {"core:app", "allow-app-hide", "deny-version", "allow-name", "allow-quelm-shell-version"},
        {"dialog", "allow-ask", "deny-save", "allow-save", "deny-ask"},
        {"shell", "allow-execute", "deny-stdin-write", "allow-spawn", "allow-stdin-write"},
        {"deep-link", "allow-get-current", "deny-unregister", "allow-unregister", "deny-get-current"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.key);
        const auto& permissions = manifests().at(row.key).permissions;
        EXPECT_EQ(permissions.begin()->first, row.first);
        EXPECT_EQ(permissions.rbegin()->first, row.last);
        auto it = permissions.find(row.before);
        ASSERT_NE(it, permissions.end());
        EXPECT_EQ(std::next(it)->first, row.after);
    }
}

TEST(PermissionManifests, SpotEntries) {
    struct Row {
        const char* key;
        const char* identifier;
        std::vector<std::string> allowed, denied;
    };
    const Row rows[] = {
        {"core:window", "allow-set-title", {"set_title"}, {}},
        {"core:window", "deny-close", {}, {"close"}},
        {"core:webview", "allow-set-webview-zoom", {"set_webview_zoom"}, {}},
        {"core:menu", "allow-set-as-help-menu-for-nsapp", {"set_as_help_menu_for_nsapp"}, {}},
        {"core:menu", "deny-remove-at", {}, {"remove_at"}},
        {"core:tray", "allow-set-temp-dir-path", {"set_temp_dir_path"}, {}},
        {"core:path", "deny-resolve-directory", {}, {"resolve_directory"}},
        {"core:resources", "allow-close", {"close"}, {}},
        {"core:app", "allow-quelm-shell-version", {"quelm_shell_version"}, {}},
        {"notification", "deny-request-permission", {}, {"request_permission"}},
        {"updater", "deny-download-and-install", {}, {"download_and_install"}},
        {"shell", "allow-stdin-write", {"stdin_write"}, {}},
        // ask and confirm are message boxes: no command of their own.
        {"dialog", "allow-ask", {"message"}, {}},
        {"dialog", "allow-confirm", {"message"}, {}},
        {"dialog", "deny-ask", {}, {"message"}},
        {"dialog", "deny-confirm", {}, {"message"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.key) + " " + row.identifier);
        const PermissionEntry& entry = manifests().at(row.key).permissions.at(row.identifier);
        EXPECT_EQ(entry.allowedCommands, row.allowed);
        EXPECT_EQ(entry.deniedCommands, row.denied);
    }
}

TEST(PermissionManifests, MixedNameFormsHaveNoEntry) {
    const char* absent[][2] = {{"core:tray", "allow-set_menu"}, {"core:window", "set-title"},
                               {"notification", "allow-check_permissions"}, {"dialog", "allow-ask-confirm"}};
    for (auto [key, identifier] : absent) EXPECT_FALSE(manifests().at(key).permissions.contains(identifier));
    for (const auto& [key, manifest] : manifests())
        for (const auto& [identifier, entry] : manifest.permissions)
            for (const auto& list : {entry.allowedCommands, entry.deniedCommands})
                for (const std::string& command : list) {
                    EXPECT_EQ(command.find('-'), std::string::npos) << key << " " << identifier;
                    EXPECT_NE(command, "ask");
                    EXPECT_NE(command, "confirm");
                }
}

}  // namespace
}  // namespace quelm
