#include "config/permissions/acl_manifest.h"

namespace quelm {

AclManifest make_core_webview_manifest() {
    return make_paired_manifest(
        {"clear-all-browsing-data", "create-webview", "create-webview-window", "get-all-webviews",
         "internal-toggle-devtools", "print", "reparent", "set-webview-auto-resize",
         "set-webview-background-color", "set-webview-focus", "set-webview-position", "set-webview-size",
         "set-webview-zoom", "webview-close", "webview-hide", "webview-position", "webview-show",
         "webview-size"},
        {"allow-get-all-webviews", "allow-webview-position", "allow-webview-size",
         "allow-internal-toggle-devtools"});
}

}  // namespace quelm
