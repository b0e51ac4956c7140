#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/permissions/capability.h"
#include "config/url/url.h"
#include "config/window_settings.h"

namespace quelm {

// A capability named by its identifier, or held whole.
using CapabilityRef = std::variant<std::string, Capability>;

// A policy text, or directive name -> its sources.
using ContentSecurityPolicy = std::variant<std::string, std::map<std::string, std::vector<std::string>>>;

// The frontend: a folder built into the client, or a URL that becomes the
// base of app-relative URLs.
using FrontendDist = std::variant<std::filesystem::path, Url>;

// Plugin name -> its JSON settings. Visiting order is not fixed; look
// entries up by name.
using PluginSettings = std::unordered_map<std::string, nlohmann::json>;

// The configuration the client is built with.
struct BuiltInConfig {
    std::string appName;
    std::string appVersion;
    std::string appId;
    std::vector<WindowSettings> startupWindows;
    std::vector<CapabilityRef> capabilityRefs;
    std::optional<ContentSecurityPolicy> contentSecurityPolicy;
    std::optional<Url> devUrl;
    std::optional<FrontendDist> frontendDist;
    std::vector<std::string> bundleIcons;
    std::optional<std::vector<std::string>> externalBin;
    PluginSettings pluginSettings;
};

// The settings that the deep-link and the updater plugins are handed.
nlohmann::json make_deep_link_settings();
nlohmann::json make_updater_settings();
PluginSettings make_plugin_settings();

}  // namespace quelm
