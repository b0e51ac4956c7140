#pragma once

#include <webkit2/webkit2.h>

#include <optional>
#include <string>

namespace quelm::linux_shell {

// Why WebKit's sandbox (bubblewrap) cannot run the web processes here:
// bubblewrap is missing, or this process may make neither a user namespace
// nor, without one, the namespaces bubblewrap puts the web process in.
// Nothing when it can.
std::optional<std::string> web_sandbox_unusable_reason();

// Runs the context's web processes, which render remote pages, in WebKit's
// sandbox where it can run and reach the client's display (a display socket
// WebKit does not look for is mounted in, read-only); where it cannot, they
// run as the client's own processes and standard error says so once. Before
// the first web view.
void enable_web_sandbox(WebKitWebContext* context);

}  // namespace quelm::linux_shell
