#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "ports/known_folders.h"

namespace quelm::testing {

// Known folders set by the test; every lookup may be made to fail by leaving
// its folder unset. Counts the application folder lookups and keeps the last
// application id asked for.
class FakeKnownFolders : public KnownFolders {
public:
    std::optional<std::filesystem::path> roaming_base;  // the app id is joined below it
    std::optional<std::filesystem::path> local_base;    // the app id is joined below it
    std::optional<std::filesystem::path> downloads;
    std::optional<std::filesystem::path> profile;
    std::map<std::string, std::string, std::less<>> environment;

    Result<std::filesystem::path> roaming_app_config_folder(std::string_view app_id) const override {
        return app_folder(roaming_base, app_id);
    }
    Result<std::filesystem::path> local_app_data_folder(std::string_view app_id) const override {
        return app_folder(local_base, app_id);
    }
    std::optional<std::filesystem::path> downloads_known_folder() const override { return downloads; }
    std::optional<std::filesystem::path> profile_known_folder() const override { return profile; }
    std::optional<std::string> read_environment_variable(std::string_view name) const override {
        auto found = environment.find(name);
        if (found == environment.end()) return std::nullopt;
        return found->second;
    }

    // Read once the calls are over.
    mutable int lookups = 0;
    mutable std::string last_app_id;

private:
    Result<std::filesystem::path> app_folder(const std::optional<std::filesystem::path>& base,
                                             std::string_view app_id) const {
        {
            std::lock_guard lock(m_mutex);
            ++lookups;
            last_app_id = std::string(app_id);
        }
        if (!base) return std::unexpected(std::string(UNKNOWN_PATH_TEXT));
        return *base / app_id;
    }

    mutable std::mutex m_mutex;
};

}  // namespace quelm::testing
