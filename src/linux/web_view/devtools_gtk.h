#pragma once

#include <webkit2/webkit2.h>

#include "base/status.h"

namespace quelm::linux_shell {

// The web view's developer tools (WebKit's inspector). They open only when the
// web view's settings have enable-developer-extras on; show_devtools says so
// otherwise. Main thread.
Result<bool> devtools_visible(WebKitWebView* view);
Status show_devtools(WebKitWebView* view);
Status hide_devtools(WebKitWebView* view);

}  // namespace quelm::linux_shell
