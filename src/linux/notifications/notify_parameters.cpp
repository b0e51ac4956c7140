#include "linux/notifications/notify_parameters.h"

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/utf8.h"
#include "base/winrt_error_text.h"
#include "linux/glib_holders.h"
#include "shell/app_notification_fields.h"

namespace quelm::linux_shell {
namespace {

constexpr const char* DEFAULT_ACTION = "default";
constexpr const char* DEFAULT_ACTION_LABEL = "열기";
// The freedesktop sound name of the desktop's notification sound.
constexpr const char* DEFAULT_SOUND_NAME = "message-new-instant";

// The codes in the "(0x...)" of a failed notification's error text:
//   0x80DB0000 | code   a D-Bus error, code from GDBusError (2: no notification
//                       service on the bus, 24: timed out, 25: no such method)
//   0x80A10000 | code   a GIO error, code from GIOErrorEnum (e.g. no session bus)
//   0x80A00000 | code   an error of another GLib domain (low 16 bits)
// (0x80A30001, a toast XML that does not load, is the portable code's.)
constexpr std::uint32_t DBUS_ERROR_CODES = 0x80DB0000;
constexpr std::uint32_t GIO_ERROR_CODES = 0x80A10000;
constexpr std::uint32_t OTHER_ERROR_CODES = 0x80A00000;


// For servers that read the body as markup, the text must stay text.
std::string markup_escaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else out += c;
    }
    return out;
}

GVariantPtr click_actions(bool clickable) {
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    if (clickable) {
        g_variant_builder_add(&actions, "s", DEFAULT_ACTION);
        g_variant_builder_add(&actions, "s", DEFAULT_ACTION_LABEL);
    }
    return adopt_variant(g_variant_builder_end(&actions));
}

GVariantPtr notification_hints(const std::string& desktop_entry, const std::optional<std::string>& image_path,
                               const ToastRecord& toast) {
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(desktop_entry.c_str()));
    if (image_path) g_variant_builder_add(&hints, "{sv}", "image-path", g_variant_new_string(image_path->c_str()));
    if (toast.silent)
        g_variant_builder_add(&hints, "{sv}", "suppress-sound", g_variant_new_boolean(TRUE));
    else if (wants_default_sound(toast))
        g_variant_builder_add(&hints, "{sv}", "sound-name", g_variant_new_string(DEFAULT_SOUND_NAME));
    return adopt_variant(g_variant_builder_end(&hints));
}

}  // namespace

bool wants_default_sound(const ToastRecord& toast) {
    return !toast.silent && toast.sound == ToastSound::desktop_notification;
}

std::string gerror_text(GError* error) {
    // A remote error reads "GDBus.Error:org.freedesktop...: reason"; the page wants the reason.
    g_dbus_error_strip_remote_error(error);
    auto low = static_cast<std::uint32_t>(error->code) & 0xFFFF;
    std::uint32_t base = error->domain == G_DBUS_ERROR ? DBUS_ERROR_CODES
                         : error->domain == G_IO_ERROR ? GIO_ERROR_CODES
                                                       : OTHER_ERROR_CODES;
    return winrt_error_text(error->message, base | low);
}

GVariant* notify_parameters(const ToastRequest& request, guint32 replaces_id, const std::string& app_icon,
                            bool body_markup) {
    const ToastRecord& toast = request.toast;
    auto summary = utf8_lossy(toast.title);
    std::string body = toast_body_text(toast);
    if (body_markup) body = markup_escaped(body);
    auto app_name = utf8_lossy(request.app_name);
    auto desktop_entry = utf8_lossy(request.app_id);
    // Servers load local images only; a remote avatar is left out.
    std::optional<std::string> image_path;
    if (toast.image_url && toast.image_url->starts_with("file://")) image_path = utf8_lossy(*toast.image_url);

    GVariantPtr actions = click_actions(static_cast<bool>(toast.on_activated));
    GVariantPtr hints = notification_hints(desktop_entry, image_path, toast);
    return g_variant_new("(susss@as@a{sv}i)", app_name.c_str(), replaces_id, app_icon.c_str(), summary.c_str(),
                         body.c_str(), actions.get(), hints.get(), -1);
}

}  // namespace quelm::linux_shell
