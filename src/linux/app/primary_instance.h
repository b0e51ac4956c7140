#pragma once

#include <string>

#include <gio/gio.h>

namespace quelm::linux_shell {

// Whether the client already runs in this session (its application id is
// owned on the session bus), so that a launch that cannot show anything can
// still hand its command line over. Start-up only: it waits for the bus.
bool primary_instance_running(const std::string& app_id);

// GDBus ends the process when the session bus it shares goes away (exit
// status 143, nothing said). The client keeps its windows instead and says
// once on standard error what stops working.
void outlive_session_bus(GDBusConnection* bus);

}  // namespace quelm::linux_shell
