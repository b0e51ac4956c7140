#include "config/build_settings.h"
#include "config/built_in_config.h"

namespace quelm {

nlohmann::json make_deep_link_settings() {
    nlohmann::json settings = nlohmann::json::object();
    settings["schemes"] = nlohmann::json::array({"quelm"});
    return settings;
}

nlohmann::json make_updater_settings() {
    nlohmann::json settings = nlohmann::json::object();
    settings["endpoints"] = nlohmann::json::array({std::string(build_settings::update_endpoint)});
    settings["pubkey"] = std::string(build_settings::updater_pubkey);
    nlohmann::json windows = nlohmann::json::object();
    windows["installMode"] = "quiet";
    settings["windows"] = std::move(windows);
    return settings;
}

PluginSettings make_plugin_settings() {
    PluginSettings settings;
    settings.emplace("deep-link", make_deep_link_settings());
    settings.emplace("updater", make_updater_settings());
    return settings;
}

}  // namespace quelm
