#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <vector>

namespace quelm::linux_shell {

// The web views a screen reader should hear, as they are now.
using WebViewsNow = std::function<std::vector<WebKitWebView*>()>;

// A sandboxed web process learns which events assistive tools listen for
// only when it starts, so a screen reader started after it hears nothing
// from inside the page. This watches the accessibility bus for the first
// listener that registers while none did (and the bus's status for a reader
// that says it runs) and then ends the web views' processes, which reload
// their pages in new ones that know the listeners. A tool that starts while
// others listen already reloads nothing: a reload loses what the user is
// typing. Once, after the first windows; does
// nothing while accessibility is off (NO_AT_BRIDGE=1) or no accessibility
// bus runs.
void restart_web_processes_for_late_screen_readers(WebViewsNow web_views);

}  // namespace quelm::linux_shell
