#pragma once

#include <webkit2/webkit2.h>

#include <string>

#include "config/access_authority.h"
#include "ports/link_opener.h"

namespace quelm::linux_shell {

// Applies the client's navigation policy to the web view of the window
// with this label: links the user follows away from the service and new
// windows the user opens go to the user's browser, frames navigate in
// place, the rest stays in the window. The authority and the link opener
// are the application's and outlive the web view.
void install_navigation_policy(const AccessAuthority& authority, LinkOpener& links, WebKitWebView* web_view,
                               std::string window_label);

}  // namespace quelm::linux_shell
