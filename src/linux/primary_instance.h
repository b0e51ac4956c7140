#pragma once

#include <string>

namespace quelm::linux_shell {

// Whether the client already runs in this session (its application id is
// owned on the session bus), so that a launch that cannot show anything can
// still hand its command line over. Start-up only: it waits for the bus.
bool primary_instance_running(const std::string& app_id);

}  // namespace quelm::linux_shell
