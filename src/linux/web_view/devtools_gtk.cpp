/*
 * Thin wrappers over WebKit's inspector for one web view. Each first resolves the view's inspector
 * and fails with a message when the view or its inspector is null. It then queries, shows or
 * closes the inspector. Showing also checks the view's enable-developer-extras setting and refuses
 * when it is off.
 */
#include "linux/web_view/devtools_gtk.h"

#include <string>

namespace quelm::linux_shell {

namespace {

Result<WebKitWebInspector*> inspector_of(WebKitWebView* view) {
    if (!view) return std::unexpected(std::string("no web view"));
    WebKitWebInspector* inspector = webkit_web_view_get_inspector(view);
    if (!inspector) return std::unexpected(std::string("the web view has no inspector"));
    return inspector;
}

}  // namespace

Result<bool> devtools_visible(WebKitWebView* view) {
    auto inspector = inspector_of(view);
    if (!inspector) return std::unexpected(inspector.error());
    // The inspector's own web view exists from show until close.
    return webkit_web_inspector_get_web_view(*inspector) != nullptr;
}

Status show_devtools(WebKitWebView* view) {
    auto inspector = inspector_of(view);
    if (!inspector) return std::unexpected(inspector.error());
    // The setting is checked before showing, so with extras off nothing opens and the caller gets
    // the reason.
    if (!webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(view)))
        return std::unexpected(std::string("developer tools are off: enable-developer-extras is not set"));
    webkit_web_inspector_show(*inspector);
    return ok();
}

Status hide_devtools(WebKitWebView* view) {
    auto inspector = inspector_of(view);
    if (!inspector) return std::unexpected(inspector.error());
    webkit_web_inspector_close(*inspector);
    return ok();
}

}  // namespace quelm::linux_shell
