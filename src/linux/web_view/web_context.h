#pragma once

#include <webkit2/webkit2.h>

#include <filesystem>

#include "config/app_context.h"
#include "linux/glib_holders.h"

namespace quelm::linux_shell {

// The web context every window of the client shares: web data and cache in
// the user's folders under the application id, the client's own scheme for
// the start pages, the page bridge's extension, web processes in WebKit's
// sandbox, spell checking. Make it once, before the first web view.
GPtr<WebKitWebContext> make_web_context(const AppContext& context, const std::filesystem::path& executable);

}  // namespace quelm::linux_shell
