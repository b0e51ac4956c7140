#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/permissions/acl_manifest.h"
#include "config/permissions/allowed_command_table.h"

namespace quelm {

// The page a call comes from: one of the client's own pages (served from
// the embedded assets), or a remote page with its full URL.
struct CallingPage {
    bool local = false;
    std::string url;
};

// Command scopes by number and global scopes by manifest; both empty here.
struct ScopeStore {
    std::map<std::uint64_t, std::vector<nlohmann::json>> commandScopes;
    std::map<std::string, std::vector<nlohmann::json>> globalScopes;
};

struct ResolvedPermissions {
    AllowedCommandTable allowedCommands;
    AllowedCommandTable deniedCommands;
    std::map<std::uint64_t, std::vector<nlohmann::json>> commandScopes;
    std::map<std::string, std::vector<nlohmann::json>> globalScopes;
    std::vector<CommandGrant> appCommandGrants;
};

// The check of every page call: plugin commands against the command tables,
// the client's own commands against the grants kept for them. Immutable once
// built, so any thread may ask it without a lock.
class AccessAuthority {
public:
    AccessAuthority() = default;

    const AclManifestTable& manifest_table() const { return m_manifestTable; }
    const AllowedCommandTable& allowed_command_table() const { return m_allowedCommandTable; }
    const AllowedCommandTable& denied_command_table() const { return m_deniedCommandTable; }
    const ScopeStore& scope_store() const { return m_scopeStore; }
    const std::vector<CommandGrant>& app_command_grants() const { return m_appCommandGrants; }

    // `key` as the page named it ("plugin:window|close").
    bool admits_plugin_command(std::string_view key, std::string_view window_label, std::string_view webview_label,
                               const CallingPage& page) const;
    bool admits_app_command(std::string_view window_label, std::string_view webview_label,
                            const CallingPage& page) const;

private:
    friend AccessAuthority build_access_authority(AclManifestTable manifests, ResolvedPermissions resolved);

    AclManifestTable m_manifestTable;
    AllowedCommandTable m_allowedCommandTable;
    AllowedCommandTable m_deniedCommandTable;
    ScopeStore m_scopeStore;
    std::vector<CommandGrant> m_appCommandGrants;
};

AccessAuthority build_access_authority(AclManifestTable manifests, ResolvedPermissions resolved);

// "Command plugin:window|maximize not allowed by ACL"
std::string acl_refusal_text(std::string_view key);

}  // namespace quelm
