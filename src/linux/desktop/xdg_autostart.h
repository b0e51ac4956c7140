#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "ports/autostart.h"

namespace quelm::linux_shell {

// Autostart through the XDG autostart entry of the user's config folder.
class XdgAutostart : public Autostart {
public:
    XdgAutostart(std::string app_id, std::filesystem::path executable);

    Status enable(const std::vector<std::string>& launch_args) override;
    Status disable() override;
    bool is_enabled() override;

private:
    std::string m_app_id;
    std::filesystem::path m_executable;
};

}  // namespace quelm::linux_shell
