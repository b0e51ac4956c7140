#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/access_authority.h"
#include "config/built_in_config.h"
#include "config/embedded_assets.h"
#include "config/icon_image.h"
#include "config/semantic_version.h"

namespace quelm {

struct PackageIdentity {
    std::string name;
    SemanticVersion version;
    std::string_view authors;
    std::string_view description;
    std::string_view packageName;
};

// Everything the shell needs from the client before it starts. Built once;
// never changed afterwards.
struct AppContext {
    BuiltInConfig config;
    PackageIdentity packageIdentity;
    std::optional<std::vector<std::uint8_t>> appIcon;
    std::optional<IconImage> defaultWindowIcon;
    std::optional<IconImage> trayIcon;
    AccessAuthority accessAuthority;
    EmbeddedAssets assets;
    std::optional<std::vector<std::string>> pluginPageScripts;
};

// Builds the context from constants alone and keeps `assets` as handed in.
// A built-in value that does not parse (a bad service domain, say) throws
// std::runtime_error: the start-up treats that as a failed context thread.
AppContext build_app_context(EmbeddedAssets assets);

}  // namespace quelm
