#pragma once

#include <string>
#include <vector>

#include "config/permissions/acl_manifest.h"
#include "config/permissions/allowed_command_table.h"
#include "base/status.h"

namespace quelm {

// A capability: from which windows and pages the permissions it names may
// be used.
struct Capability {
    std::string identifier;
    std::vector<std::string> windows;
    std::vector<std::string> webviews;
    bool local = false;
    std::vector<std::string> remoteUrls;
    std::vector<std::string> permissions;  // "manifest:identifier"
};

// The client's one capability, "default", for the service's domain of this build.
Capability make_default_capability();

// The grants that one naming of a permission gives each of its commands: a
// local grant (when the capability admits local pages), then one remote
// grant per URL pattern, each with the capability's window patterns.
Result<std::vector<CommandGrant>> make_grant_group(const Capability& capability);

// Resolves the capability's permissions against the manifests: every
// command an allow-permission reaches gets one grant group each time the
// permission is reached.
Result<AllowedCommandTable> resolve_capability(const Capability& capability, const AclManifestTable& manifests);

// "core:window" -> "window": the plugin part of a command key.
std::string plugin_name(std::string_view manifest_key);

}  // namespace quelm
