#pragma once

#include <webkit2/webkit2.h>

#include <memory>

#include "ports/app_handle.h"

namespace quelm::linux_shell {

// Shows the web view's `new Notification(...)` through the client's notifier,
// under the client's name and icon, in place of WebKit's own. A click brings
// window "main" forward and fires the page's onclick. Whether a page may
// notify at all is the permission's business, decided before WebKit asks.
// Main thread.
void install_web_notifications(WebKitWebView* web_view, std::weak_ptr<AppHandle> app);

}  // namespace quelm::linux_shell
