#pragma once

#include <webkit2/webkit2.h>

#include <string>

namespace quelm::linux_shell {

class LinuxApp;

// Applies the client's navigation policy to the web view of the window
// with this label: links the user follows away from the service and new
// windows the user opens go to the user's browser, frames navigate in
// place, the rest stays in the window.
void install_navigation_policy(LinuxApp& app, WebKitWebView* web_view, std::string window_label);

}  // namespace quelm::linux_shell
