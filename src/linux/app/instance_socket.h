#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gio/gio.h>

#include "base/status.h"
#include "linux/glib_holders.h"

namespace quelm::linux_shell {

// Single instance without a session bus: the first client holds a lock file
// and listens on a socket in the user's runtime folder; a later launch hands
// its command line over that socket and ends. The launch's activation token
// goes along, so that the running client may take the focus with it.
class InstanceSocket {
public:
    using Handover = std::function<void(std::vector<std::string> args, std::string cwd, std::string activation_token)>;

    // Returns the running instance's listener, or nullptr after the command
    // line was handed to an instance that already runs; an error text when
    // the instance that holds the lock did not take it within a few seconds.
    static Result<std::unique_ptr<InstanceSocket>> claim_or_hand_over(const std::string& app_id,
                                                              const std::vector<std::string>& args,
                                                              const std::string& activation_token,
                                                              Handover on_handover);
    ~InstanceSocket();

private:
    InstanceSocket() = default;
    int m_lock_fd = -1;
    GPtr<GSocketService> m_service;
    std::string m_socket_path;
};

}  // namespace quelm::linux_shell
