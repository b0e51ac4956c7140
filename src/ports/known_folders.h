#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/status.h"

namespace quelm {

// The user's known folders. A failed lookup has the text "unknown path".
// Safe from any thread.
class KnownFolders {
public:
    virtual ~KnownFolders() = default;

    // The roaming configuration folder joined with the application id.
    virtual Result<std::filesystem::path> roaming_app_config_folder(std::string_view app_id) const = 0;
    // The local data folder joined with the application id.
    virtual Result<std::filesystem::path> local_app_data_folder(std::string_view app_id) const = 0;
    virtual std::optional<std::filesystem::path> downloads_known_folder() const = 0;
    virtual std::optional<std::filesystem::path> profile_known_folder() const = 0;
    // The value only when it is set and valid UTF-8.
    virtual std::optional<std::string> read_environment_variable(std::string_view name) const = 0;
};

inline constexpr std::string_view UNKNOWN_PATH_TEXT = "unknown path";

}  // namespace quelm
