#pragma once

#include <webkit2/webkit2.h>

#include "config/window_settings.h"

namespace quelm::linux_shell {

// The engine's settings of a client window's web view.
void apply_web_view_settings(WebKitWebView* web_view, const WindowSettings& settings);

}  // namespace quelm::linux_shell
