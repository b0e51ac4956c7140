/*
 * Binds the autostart functions to one app id and executable fixed at construction. Each call
 * reads or writes the entry file anew, so only those two values are kept.
 */
#include "linux/desktop/xdg_autostart.h"

#include "linux/desktop/desktop_entries.h"

namespace quelm::linux_shell {

XdgAutostart::XdgAutostart(std::string app_id, std::filesystem::path executable)
    : m_app_id(std::move(app_id)), m_executable(std::move(executable)) {}

Status XdgAutostart::enable(const std::vector<std::string>& launch_args) {
    return enable_autostart(m_app_id, m_executable, launch_args);
}

Status XdgAutostart::disable() { return disable_autostart(m_app_id); }

bool XdgAutostart::is_enabled() { return autostart_enabled(m_app_id); }

}  // namespace quelm::linux_shell
