#pragma once

#include <webkit2/webkit2.h>

namespace quelm::linux_shell {

// Files dragged onto the web view reach the page as an HTML5 drop that
// carries them as File objects; links and text dropped go to the engine's
// own drop handling. Either way the window never loads what was dropped.
void install_drop_handling(WebKitWebView* web_view);

}  // namespace quelm::linux_shell
