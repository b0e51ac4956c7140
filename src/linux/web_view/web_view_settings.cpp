#include "linux/web_view/web_view_settings.h"

#include <filesystem>
#include <system_error>

namespace quelm::linux_shell {
namespace {

bool has_render_node() {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", error))
        if (entry.path().filename().string().starts_with("renderD")) return true;
    return false;
}

}  // namespace

void apply_web_view_settings(WebKitWebView* web_view, const WindowSettings& settings) {
    WebKitSettings* web_settings = webkit_web_view_get_settings(web_view);
    webkit_settings_set_enable_developer_extras(web_settings, TRUE);
    // Pages write to the clipboard on the user's click only, as in a
    // browser; without this any frame could overwrite it at any time.
    webkit_settings_set_javascript_can_access_clipboard(web_settings, FALSE);
    // A page the window left is gone for the page bridge: going back loads
    // it afresh instead of waking it from a cache.
    webkit_settings_set_enable_page_cache(web_settings, FALSE);
    // Without a GPU, compositing through software GL costs memory and CPU
    // for nothing the messenger needs.
    if (!has_render_node())
        webkit_settings_set_hardware_acceleration_policy(web_settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    if (settings.backgroundColor) {
        GdkRGBA color{settings.backgroundColor->red / 255.0, settings.backgroundColor->green / 255.0,
                      settings.backgroundColor->blue / 255.0, settings.backgroundColor->alpha / 255.0};
        webkit_web_view_set_background_color(web_view, &color);
    }
}

}  // namespace quelm::linux_shell
