#pragma once

#include <webkit2/webkit2.h>

#include <string>

#include "config/access_authority.h"

namespace quelm::linux_shell {

// Answers every permission request and permission query of the web view's
// pages as the shell's permission policy says, asking the user in a dialog
// where it says so; nothing is left to the engine's silent refusal. A
// frame's query, which the page extension asks again with the frame's own
// origin, is answered for that origin. The service's own origin holds the
// notification permission from the start, and a web view whose page is not
// granted it shows no notification; call this before the web view's
// notifications are handled and before it loads. The web views of one
// context share what the user answered. `authority` must outlive the
// context.
void install_permission_requests(WebKitWebView* web_view, const AccessAuthority& authority, std::string window_label);

}  // namespace quelm::linux_shell
