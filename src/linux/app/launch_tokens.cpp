/*
 * Reads the Wayland and X11 launch tokens, either from this process's environment or from a
 * forwarded command line, picks the one that suits the running display, and can write tokens back
 * into the environment. An unset variable reads as an empty string, and the other functions treat
 * empty as absent.
 */
#include "linux/app/launch_tokens.h"

#include <gdk/gdk.h>
#include <gdk/gdkwayland.h>

#include "linux/glib_holders.h"

namespace quelm::linux_shell {
namespace {

constexpr const char* WAYLAND_TOKEN_VARIABLE = "XDG_ACTIVATION_TOKEN";
constexpr const char* X11_TOKEN_VARIABLE = "DESKTOP_STARTUP_ID";

}  // namespace

LaunchTokens tokens_of_this_launch() {
    auto read = [](const char* name) {
        const char* value = g_getenv(name);
        return std::string(value ? value : "");
    };
    return {read(WAYLAND_TOKEN_VARIABLE), read(X11_TOKEN_VARIABLE)};
}

LaunchTokens tokens_of_command_line(GApplicationCommandLine* command_line) {
    auto read = [command_line](const char* name) {
        const gchar* value = g_application_command_line_getenv(command_line, name);
        return std::string(value ? value : "");
    };
    LaunchTokens tokens{read(WAYLAND_TOKEN_VARIABLE), read(X11_TOKEN_VARIABLE)};
    // The X11 id is looked up in platform data only when the forwarded environment had none, so
    // the environment wins.
    if (tokens.x11.empty()) {
        GVariantPtr platform_data(g_application_command_line_get_platform_data(command_line));
        const gchar* startup_id = nullptr;
        if (platform_data && g_variant_lookup(platform_data.get(), "desktop-startup-id", "&s", &startup_id))
            tokens.x11 = startup_id;
    }
    return tokens;
}

std::string token_for_display(const LaunchTokens& tokens) {
    GdkDisplay* display = gdk_display_get_default();
    // Without a GDK display, a set WAYLAND_DISPLAY decides. On Wayland with an empty wayland
    // token, the X11 id is returned instead.
    bool wayland = display ? GDK_IS_WAYLAND_DISPLAY(display) : g_getenv("WAYLAND_DISPLAY") != nullptr;
    const std::string& preferred = wayland ? tokens.wayland : tokens.x11;
    return preferred.empty() ? (wayland ? tokens.x11 : tokens.wayland) : preferred;
}

void restore_launch_tokens(const LaunchTokens& tokens) {
    if (!tokens.wayland.empty()) g_setenv(WAYLAND_TOKEN_VARIABLE, tokens.wayland.c_str(), TRUE);
    if (!tokens.x11.empty()) g_setenv(X11_TOKEN_VARIABLE, tokens.x11.c_str(), TRUE);
}

}  // namespace quelm::linux_shell
