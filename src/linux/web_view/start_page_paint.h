#pragma once

#include <webkit2/webkit2.h>

namespace quelm::linux_shell {

// The start page sends the window on to the service once it has loaded, but
// the web process paints it first, and in software that paint holds the
// service's request back by a frame or more. The web view, whose first page
// is the start page, therefore stays hidden (the window shows its own
// background) until that page is on its way out; it is painted while the
// service loads. A start page that stays, fails or loses its web process
// is shown as well. Connect this before the window's navigation policy,
// which ends the decision's signal.
void show_when_start_page_leaves(WebKitWebView* web_view);

}  // namespace quelm::linux_shell
