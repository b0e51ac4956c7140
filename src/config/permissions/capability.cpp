#include "config/permissions/capability.h"

#include <algorithm>

#include "base/format_text.h"

namespace quelm {

Capability make_default_capability() {
    const std::string domain = QUELM_SERVICE_DOMAIN;
    Capability capability;
    capability.identifier = "default";
    capability.windows = {"main", "window-*", "aux-*"};
    capability.local = true;
    capability.remoteUrls = {"https://" + domain + "/**", "https://*." + domain + "/**"};
    capability.permissions = {
        "core:default",
        "core:event:default",
        "core:tray:default",
        "core:window:allow-close",
        "core:window:allow-hide",
        "core:window:allow-show",
        "core:window:allow-set-focus",
        "core:window:allow-start-dragging",
        "core:window:allow-unminimize",
        "core:webview:allow-create-webview-window",
        "core:webview:allow-webview-hide",
        "core:webview:allow-webview-show",
        "autostart:default",
        "autostart:allow-enable",
        "autostart:allow-disable",
        "autostart:allow-is-enabled",
        "deep-link:default",
        "dialog:default",
        "dialog:allow-save",
        "notification:default",
        "notification:allow-notify",
        "notification:allow-request-permission",
        "shell:default",
        "shell:allow-execute",
        "shell:allow-spawn",
        "updater:default",
    };
    return capability;
}

std::string plugin_name(std::string_view manifest_key) {
    if (manifest_key.starts_with("core:")) manifest_key.remove_prefix(5);
    return std::string(manifest_key);
}

Result<std::vector<CommandGrant>> make_grant_group(const Capability& capability) {
    std::vector<LabelPattern> windows;
    for (const std::string& text : capability.windows) windows.push_back(compile_window_pattern(text));
    std::sort(windows.begin(), windows.end(),
              [](const LabelPattern& a, const LabelPattern& b) { return a.text() < b.text(); });
    std::vector<LabelPattern> webviews;
    for (const std::string& text : capability.webviews) webviews.push_back(compile_window_pattern(text));

    std::vector<CommandGrant> group;
    if (capability.local) group.push_back({GrantContext{}, windows, webviews, std::nullopt});
    for (const std::string& url : capability.remoteUrls) {
        auto pattern = compile_url_pattern(url);
        if (!pattern) return std::unexpected(pattern.error());
        group.push_back({GrantContext{std::move(*pattern)}, windows, webviews, std::nullopt});
    }
    return group;
}

namespace {

// Walks a permission or set name down to its allow-permissions, counting
// how often each command key is reached.
Status reach(const AclManifestTable& manifests, std::string_view manifest_key, std::string_view identifier,
             std::map<std::string, std::size_t>& reached, int depth) {
    if (depth > 8) return std::unexpected(format_text("permission sets nest too deep at {}", identifier));
    auto manifest = manifests.find(std::string(manifest_key));
    if (manifest == manifests.end())
        return std::unexpected(format_text("unknown permission manifest {}", manifest_key));
    const AclManifest& m = manifest->second;
    const PermissionSet* set = nullptr;
    if (identifier == "default" && m.defaultSet) set = &*m.defaultSet;
    else if (auto further = m.furtherSets.find(std::string(identifier)); further != m.furtherSets.end())
        set = &further->second;
    if (set) {
        for (const std::string& member : set->members) {
            // A member with ":" names a set of another manifest ("core:path:default").
            auto colon = member.rfind(':');
            Status status = colon == std::string::npos
                                ? reach(manifests, manifest_key, member, reached, depth + 1)
                                : reach(manifests, std::string_view(member).substr(0, colon),
                                        std::string_view(member).substr(colon + 1), reached, depth + 1);
            if (!status) return status;
        }
        return {};
    }
    auto entry = m.permissions.find(std::string(identifier));
    if (entry == m.permissions.end())
        return std::unexpected(format_text("unknown permission {}:{}", manifest_key, identifier));
    for (const std::string& command : entry->second.allowedCommands)
        ++reached["plugin:" + plugin_name(manifest_key) + "|" + command];
    return {};
}

}  // namespace

Result<AllowedCommandTable> resolve_capability(const Capability& capability, const AclManifestTable& manifests) {
    std::map<std::string, std::size_t> reached;
    for (const std::string& name : capability.permissions) {
        auto colon = name.rfind(':');
        if (colon == std::string::npos) return std::unexpected(format_text("permission without manifest: {}", name));
        Status status = reach(manifests, std::string_view(name).substr(0, colon),
                              std::string_view(name).substr(colon + 1), reached, 0);
        if (!status) return std::unexpected(status.error());
    }
    auto group = make_grant_group(capability);
    if (!group) return std::unexpected(group.error());
    AllowedCommandTable table;
    for (auto& [key, times] : reached) {
        std::vector<CommandGrant> grants;
        grants.reserve(group->size() * times);
        for (std::size_t i = 0; i < times; ++i) grants.insert(grants.end(), group->begin(), group->end());
        acl_insert_allowed_command(table, key, std::move(grants));
    }
    return table;
}

}  // namespace quelm
