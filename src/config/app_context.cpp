#include "config/app_context.h"

#include <stdexcept>

namespace quelm {

namespace {

// Built-in values always parse; if one does not, the build is broken and the
// context thread must fail as a whole.
template <typename T>
T value_or_panic(Result<T> result) {
    if (!result) throw std::runtime_error("built-in configuration: " + result.error());
    return std::move(*result);
}

}  // namespace

AppContext build_app_context(EmbeddedAssets assets) {
    BuiltInConfig config;
    config.appName = "quelm";
    config.appVersion = "1.8.25";
    config.appId = "com.quelm.app";
    config.startupWindows.push_back(main_window_settings());
    config.capabilityRefs.emplace_back(std::string("default"));

    auto dev_url = parse_url("http://localhost:3000/");
    if (!dev_url) throw std::runtime_error("built-in configuration: the development URL does not parse");
    config.devUrl = std::move(*dev_url);
    config.frontendDist = std::filesystem::path("../dist-noop");
    config.bundleIcons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.png",
                          "icons/icon.ico"};
    config.externalBin = std::vector<std::string>{"binaries/ffmpeg"};
    config.pluginSettings = make_plugin_settings();

    PackageIdentity identity;
    identity.name = "quelm";
    identity.version = value_or_panic(parse_version("1.8.25"));
    identity.authors = "";
    identity.description = "quelm 메신저 데스크톱 앱";
    identity.packageName = "quelm-desktop";

    AclManifestTable manifests = build_acl_manifest_table();
    const Capability capability = make_default_capability();
    ResolvedPermissions resolved;
    resolved.allowedCommands = value_or_panic(resolve_capability(capability, manifests));
    resolved.appCommandGrants = value_or_panic(make_grant_group(capability));
    AccessAuthority authority = build_access_authority(std::move(manifests), std::move(resolved));

    AppContext context;
    context.config = std::move(config);
    context.packageIdentity = std::move(identity);
    context.defaultWindowIcon = default_window_icon();
    context.accessAuthority = std::move(authority);
    context.assets = std::move(assets);
    return context;
}

}  // namespace quelm
