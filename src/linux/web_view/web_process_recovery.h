#pragma once

#include <webkit2/webkit2.h>

namespace quelm::linux_shell {

// Reloads the web view's page when its web process ends: the page is the
// client's whole user interface.
void reload_when_web_process_ends(WebKitWebView* web_view);

}  // namespace quelm::linux_shell
