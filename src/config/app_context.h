#pragma once

// NOTE(skeleton): the records below are completed by the configuration work;
// the names used by the rest of the client are fixed here.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "config/embedded_assets.h"
#include "config/window_settings.h"
#include "config/access_authority.h"

namespace quelm {

struct SemanticVersion {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::string pre_release;
    std::string build_metadata;
    std::string to_string() const;  // "1.8.25", with "-pre" and "+build" when present
};

struct BuiltInConfig {
    std::string appName;
    std::string appVersion;
    std::string appId;
    std::vector<WindowSettings> startupWindows{WindowSettings{}};
};

struct PackageIdentity {
    std::string name;
    SemanticVersion version;
};

struct AppContext {
    BuiltInConfig config;
    PackageIdentity packageIdentity;
    EmbeddedAssets assets;
    AccessAuthority accessAuthority;
};

AppContext build_app_context(EmbeddedAssets assets);

}  // namespace quelm
