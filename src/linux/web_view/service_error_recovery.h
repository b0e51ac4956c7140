#pragma once

#include <webkit2/webkit2.h>

namespace quelm::linux_shell {

// When a page of the web view cannot be loaded (the service unreachable,
// a broken connection), shows the client's own error page in its place and
// tries the page again: after a wait that grows with each failure, and at
// once when the network comes back. The window and its web view stay.
void install_service_error_recovery(WebKitWebView* web_view);

// Whether the web view shows that error page now instead of a real page.
bool shows_service_error_page(WebKitWebView* web_view);

}  // namespace quelm::linux_shell
