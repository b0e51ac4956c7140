#include "config/app_context.h"

namespace quelm {

// Placeholder until the built-in configuration lands.
std::string SemanticVersion::to_string() const {
    return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

AppContext build_app_context(EmbeddedAssets assets) {
    AppContext context;
    context.config.appName = "quelm";
    context.config.appVersion = "1.8.25";
    context.config.appId = "com.quelm.app";
    context.packageIdentity.name = "quelm";
    context.packageIdentity.version = {1, 8, 25, {}, {}};
    context.assets = std::move(assets);
    return context;
}

EmbeddedAssets make_embedded_assets() { return {}; }

}  // namespace quelm
